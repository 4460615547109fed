#pragma once

#include <QPoint>

#include <optional>

class QMouseEvent;
class QWidget;

namespace pelmora {

// Moves a window that draws its own title bar by a drag on one of its
// widgets: through the window system where it can, by hand where it cannot
// (no window manager). A decorated window is left to its window manager.
class WindowMover {
 public:
  // Whether `window` draws its own title bar (it has no decorations of a
  // window manager to be moved by).
  static bool drawsOwnTitleBar(const QWidget* window);

  // Call from the widget's mouse handlers; each returns whether it used the event.
  bool press(QWidget* widget, QMouseEvent* event);
  bool move(QWidget* widget, QMouseEvent* event);
  bool release(QMouseEvent* event);

 private:
  std::optional<QPoint> grabOffset_;  // pointer minus window position, for moving by hand
};

}  // namespace pelmora
