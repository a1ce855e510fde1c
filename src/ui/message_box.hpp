// Modal message boxes go through one replaceable hook, so tests record them instead.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace vel::ui {

enum class BoxKind { error, info };

using MessageBoxHook =
    std::function<void(BoxKind kind, const std::string& title, const std::string& text)>;

// The toolkit's modal box over `parent`; returns when the player has closed it.
void show_modal_box(QWidget* parent, BoxKind kind, const std::string& title,
                    const std::string& text);

}  // namespace vel::ui
