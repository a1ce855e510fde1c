// The window's light colour palette and the colour schemes of the rounded buttons.
// Colours are "#rrggbb" texts, as the display lists record them.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <QColor>

class QWidget;

namespace vel::ui {

inline constexpr std::string_view C_PANEL = "#e3bd93";
inline constexpr std::string_view C_CARD = "#f0dcbe";
inline constexpr std::string_view C_LINE = "#a5825a";
inline constexpr std::string_view C_EDGE = "#7d5f3c";
inline constexpr std::string_view C_TEXT = "#4a3722";
inline constexpr std::string_view C_MUTED = "#7d6244";
inline constexpr std::string_view C_DIM = "#9b7d58";
inline constexpr std::string_view C_GOLD = "#ffd93b";
inline constexpr std::string_view C_GOLDDK = "#8a5a12";
inline constexpr std::string_view C_BLUE = "#1a5fb4";
inline constexpr std::string_view C_GREEN = "#3f9142";
inline constexpr std::string_view C_RED = "#b03a2e";
inline constexpr std::string_view C_ORANGE = "#d2691e";
inline constexpr std::string_view C_OK = "#2e7d32";
inline constexpr std::string_view C_WARN = "#b55f00";
inline constexpr std::string_view C_ERR = "#a52019";

// One button kind: fill, hover fill, text, outline, gloss (empty: no gloss).
struct ButtonColours {
    std::string_view fill, hover, text, outline, gloss;
};

inline constexpr std::array<std::pair<std::string_view, ButtonColours>, 4> PALETTE = {{
    {"primary", {"#5cb85c", "#6fd06f", "#ffffff", "#2f6b30", "#8fe08f"}},
    {"accent", {"#c9452f", "#e05a41", "#fff4ef", "#7d2618", "#f08a72"}},
    {"danger", {"#e08a1e", "#f0a03a", "#3a2405", "#8a5310", "#f7c274"}},
    {"ghost", {"#dcbb90", "#ead0aa", "#4a3722", "#a5825a", "#f5e2c4"}},
}};

// The disabled look replaces fill, text and outline and drops the gloss.
inline constexpr std::string_view DISABLED_FILL = "#cbb192";
inline constexpr std::string_view DISABLED_TEXT = "#94825f";
inline constexpr std::string_view DISABLED_OUTLINE = "#a08a63";
inline constexpr std::string_view LABEL_SHADOW = "#3a2a16";
inline constexpr std::string_view LABEL_SHADOW_DISABLED = "#b5a081";

// The colours of `kind`; a kind that is not in PALETTE looks like "ghost".
ButtonColours button_colours(std::string_view kind);

// "#rrggbb" as a toolkit colour; an empty text gives an invalid colour (meaning "none").
QColor qcolor(std::string_view hex);

// Fills `widget`'s background with `colour` ("#rrggbb"); children that fill nothing show it.
void paint_background(QWidget* widget, std::string_view colour);

}  // namespace vel::ui
