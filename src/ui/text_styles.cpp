/*
 * Maps style names to colours and paragraph spacing and turns them into the toolkit's character
 * and block formats. style_for_colour maps a colour to a style name.
 */
#include "ui/text_styles.hpp"

#include <array>

#include "core/run/log.hpp"
#include "ui/palette.hpp"

namespace vel::ui {

namespace {

// Only "t" sets spacing, 8 above and 2 below. The other styles leave those fields at their
// defaults.
constexpr std::array<TextStyle, 8> STYLES = {{
    {"t", "#a5561b", 8, 2},
    {"m", C_MUTED},
    {"ok", C_OK},
    {"warn", C_WARN},
    {"err", C_ERR},
    {"acc", "#8a4b12"},
    {"body", C_TEXT},
    {"mono", C_TEXT},
}};

}  // namespace

const TextStyle& text_style(std::string_view name) {
    for (const TextStyle& style : STYLES)
        if (style.name == name) return style;
    // Any unknown name falls back here, so callers always get a style.
    return STYLES[6];  // body
}

std::string_view style_for_colour(std::string_view colour) {
    if (colour == SUCCESS) return "ok";
    if (colour == WARNING) return "warn";
    if (colour == ERROR) return "err";
    if (colour == ACCENT || colour == ACCENT2) return "acc";
    if (colour == MUTED) return "m";
    return "body";
}

QTextCharFormat char_format(std::string_view style, const FontDesc& body, const FontDesc& mono) {
    const TextStyle& s = text_style(style);
    QTextCharFormat format;
    format.setForeground(qcolor(s.colour));
    FontDesc font = body;
    // Only "t" and "mono" change the font. Every other style keeps the body font and differs in
    // colour alone.
    if (s.name == "t") font = pick_font(13, "bold");
    if (s.name == "mono") font = mono;
    format.setFont(qfont(font));
    return format;
}

QTextBlockFormat block_format(std::string_view style) {
    const TextStyle& s = text_style(style);
    QTextBlockFormat format;
    format.setTopMargin(s.space_above);
    format.setBottomMargin(s.space_below);
    return format;
}

}  // namespace vel::ui
