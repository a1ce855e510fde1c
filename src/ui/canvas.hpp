// A drawing surface that paints a display list and routes the mouse to its items: a press runs
// the topmost item's click handler; moving between groups runs leave and enter handlers.
// Subclasses rebuild the list from their fields in redraw().
#pragma once

#include <string>

#include <QWidget>

#include "ui/display_list.hpp"

namespace vel::ui {

class Canvas : public QWidget {
  public:
    // A fixed w by h surface filled with `background` ("#rrggbb"; empty: the parent shows).
    Canvas(QWidget* parent, int w, int h, std::string background);

    const DisplayList& items() const { return list_; }
    const std::string& background() const { return background_; }

    // Pointer events by canvas coordinates, as the mouse delivers them (also for tests).
    void pointer_at(QPointF p);
    void pointer_gone();
    void press_at(QPointF p);

  protected:
    DisplayList& list() { return list_; }
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void hover(const std::string& group);

    DisplayList list_;
    std::string background_;
    std::string hovered_;
};

// The background colour of `widget` as "#rrggbb" ("" for none): drawn controls take their
// parent's.
std::string background_of(const QWidget* widget);

}  // namespace vel::ui
