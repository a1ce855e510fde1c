// The named text styles of the card's text view, and the log colours they stand for.
#pragma once

#include <string>
#include <string_view>

#include <QTextBlockFormat>
#include <QTextCharFormat>

#include "ui/fonts.hpp"

namespace vel::ui {

struct TextStyle {
    std::string_view name;
    std::string_view colour;
    // Only the title style has its own font and line spacing; the others use the view's.
    int space_above = 1;
    int space_below = 3;
};

// "t", "m", "ok", "warn", "err", "acc", "body", "mono". An unknown name gets the view's
// own look ("body").
const TextStyle& text_style(std::string_view name);

// The style a log colour (MUTED, SUCCESS, ...) is shown in; any other colour gives "body".
std::string_view style_for_colour(std::string_view colour);

// The toolkit formats of a style in a view whose font is `body` (monospaced text: `mono`).
QTextCharFormat char_format(std::string_view style, const FontDesc& body, const FontDesc& mono);
QTextBlockFormat block_format(std::string_view style);

}  // namespace vel::ui
