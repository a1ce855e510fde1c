/*
 * Looks up button colour schemes by kind, converts "#rrggbb" text to toolkit colours and fills a
 * widget's background through its palette.
 */
#include "ui/palette.hpp"

#include <QPalette>
#include <QString>
#include <QWidget>

namespace vel::ui {

ButtonColours button_colours(std::string_view kind) {
    for (const auto& [name, colours] : PALETTE)
        if (name == kind) return colours;
    // Any kind not found, including an empty one, gets PALETTE's last entry, so the order of
    // PALETTE matters.
    return PALETTE.back().second;  // "ghost"
}

QColor qcolor(std::string_view hex) {
    if (hex.empty()) return {};
    return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

void paint_background(QWidget* widget, std::string_view colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, qcolor(colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace vel::ui
