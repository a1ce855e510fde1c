/*
 * Shows a critical box for BoxKind::error and an information box for any other kind, after
 * converting the title and text to QString.
 */
#include "ui/message_box.hpp"

#include <QMessageBox>

namespace vel::ui {

void show_modal_box(QWidget* parent, BoxKind kind, const std::string& title,
                    const std::string& text) {
    const QString t = QString::fromStdString(title);
    const QString body = QString::fromStdString(text);
    if (kind == BoxKind::error)
        QMessageBox::critical(parent, t, body);
    else
        QMessageBox::information(parent, t, body);
}

}  // namespace vel::ui
