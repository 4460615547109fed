#pragma once

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>
#include <QRectF>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

// A row of a pop-up list (the select's, the action menu's): as wide as the
// list, following the pointer, which it reports to the list's control, and
// drawn with the accent highlight while the control says it is hovered.
class PopupListRow : public AppPlainButton {
 public:
  explicit PopupListRow(QWidget* parent) : AppPlainButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
  }

 protected:
  // The pointer came onto the row (true) or left it (false).
  virtual void pointerOnRow(bool on) = 0;

  void enterEvent(QEnterEvent* event) override {
    pointerOnRow(true);
    AppPlainButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    // The pointer left the row; a list that closes under the pointer is not a hover change.
    if (isVisible()) pointerOnRow(false);
    AppPlainButton::leaveEvent(event);
  }

  // The hover highlight: the accent at `opacity` in a rectangle with corners of `radius`.
  void paintHover(QPainter& painter, const ThemeColors& c, double opacity, double radius) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(c.accent, opacity));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
  }
};

}  // namespace pelmora
