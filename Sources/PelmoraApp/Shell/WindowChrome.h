#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Shell/WindowMover.h"

class QMouseEvent;

namespace pelmora {

// The main window draws its own title bar (hidden title bar, content up to the
// top edge): its own close, minimise and zoom buttons and its own drag area.
// Where a window manager cannot move or resize such a window, the window keeps
// the manager's decorations instead.
namespace WindowChrome {

// What is known of the window system.
struct Environment {
  QString platform;          // the Qt platform ("xcb", "wayland", …)
  bool windowManager = false;         // X11: a manager announces itself on the root window
  bool moveResizeSupported = false;   // X11: it supports _NET_WM_MOVERESIZE
};

Environment currentEnvironment();
// Decorations of the window manager: an X11 manager that cannot move or resize
// an undecorated window on the client's request. Everywhere else the window
// draws its own.
bool prefersNativeDecorations(const Environment& environment);
bool prefersNativeDecorations();

}  // namespace WindowChrome

// The window's close, minimise and zoom buttons, where the window draws its
// own title bar: three small circles, 80 points of room in all.
class WindowButtons : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 80;
  static constexpr int kDiameter = 14;

  enum Kind { close, minimize, zoom };

  explicit WindowButtons(QWidget* parent = nullptr);

  AppPlainButton* button(Kind kind) const { return buttons_[kind]; }
  void retranslate();

  // Zoom: between the largest size the window allows on its screen and the
  // size it had before.
  static void toggleZoom(QWidget* window);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Between the buttons lies title bar: it moves the window.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  AppPlainButton* buttons_[3];
  WindowMover mover_;
};

// Thin handles along the edges of an undecorated window that resize it.
class ResizeGrips : public QObject {
  Q_OBJECT

 public:
  static constexpr int kThickness = 5;

  explicit ResizeGrips(QWidget* window);
  // Keeps the handles on the edges and above the content.
  void update();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Grip;
  QPointer<QWidget> window_;
  QList<QWidget*> grips_;
};

}  // namespace pelmora
