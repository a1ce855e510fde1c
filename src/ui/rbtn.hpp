// A rounded push button drawn from its fields: body, gloss, shadowed label. Four colour
// schemes (PALETTE), a hover look and a disabled look; the command runs on the press.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/canvas.hpp"
#include "ui/fonts.hpp"

namespace vel::ui {

// Whether a button takes the pointer and runs its command.
enum class ButtonState { normal, disabled };

class RBtn : public Canvas {
  public:
    using Command = std::function<void()>;

    // `font` absent: pick_font(10, "bold"). The background is the parent's.
    RBtn(QWidget* parent, std::string text, Command command = {}, std::string kind = "ghost",
         int w = 132, int h = 40, int radius = 10, std::optional<FontDesc> font = {});

    // Only `disabled` has the disabled look. The hover flag is kept.
    void set_state(ButtonState state);
    void set_text(std::string text);
    void set_command(Command command) { command_ = std::move(command); }

    const std::string& text() const { return text_; }
    const std::string& kind() const { return kind_; }
    ButtonState state() const { return state_; }
    bool hover() const { return hover_; }
    bool enabled() const { return state_ == ButtonState::normal; }
    int radius() const { return radius_; }
    const FontDesc& font() const { return font_; }
    // Cursor name: "hand2" while normal, "arrow" otherwise.
    std::string_view cursor_name() const { return enabled() ? "hand2" : "arrow"; }

    // Pointer events on the whole button (the mouse calls these; tests may too).
    void enter();
    void leave();
    void press();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void redraw();

    std::string text_;
    Command command_;
    std::string kind_;
    int w_, h_, radius_;
    FontDesc font_;
    ButtonState state_ = ButtonState::normal;
    bool hover_ = false;
};

}  // namespace vel::ui
