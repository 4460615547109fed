#pragma once

// Making a window active on the test services' X display, for every test that
// clicks or types into a window there (link PkgConfig::XCB_TESTS).

#include <xcb/xcb.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QRect>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <vector>

namespace pelmora::uitest {

// Makes `window` the active window, as the X server and Qt both see it. There
// is no window manager on the test display: when a sheet or a pop-up closes,
// Qt keeps the hidden window as its focus window until the server's focus
// change reaches it, and a request to activate the window in that moment can
// leave Qt without an active window although the server gave the window the
// focus (a shortcut typed then goes nowhere, a pop-up opened then closes as
// the application seems to lose its focus). So wait for Qt to let go of the
// hidden window, then ask until the server reports the focus on `window` and
// Qt calls it active.
inline bool activate(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return false;
  xcb_connection_t* connection = x11->connection();
  const QDeadlineTimer deadline(10000);
  auto settled = [] {
    QWindow* focus = QGuiApplication::focusWindow();
    return focus == nullptr || focus->isVisible();
  };
  while (!settled() && !deadline.hasExpired()) QTest::qWait(5);
  while (!deadline.hasExpired()) {
    window.activateWindow();
    QGuiApplication::sync();
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool focused = reply != nullptr && reply->focus == window.winId();
    std::free(reply);
    if (focused && QApplication::activeWindow() == &window) return true;
    QTest::qWait(10);
  }
  return false;
}

// The X server's own view of the display's top-level windows, after it has
// handled every request so far: their stacking order, bottom first.
inline std::vector<WId> stackingOrder() {
  std::vector<WId> windows;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return windows;
  QGuiApplication::sync();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  windows.assign(children, children + xcb_query_tree_children_length(tree));
  std::free(tree);
  return windows;
}

// The window that has the keyboard focus on the X server (what a key typed
// now reaches), or 0.
inline WId focusedWindow() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return 0;
  QGuiApplication::sync();
  xcb_connection_t* connection = x11->connection();
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  const WId focus = reply ? reply->focus : 0;
  std::free(reply);
  return focus;
}

// Types `key` as a person at the keyboard does: into the application's window
// that has the X server's keyboard focus. False when none of them has it.
inline bool typeKey(Qt::Key key) {
  const WId focus = focusedWindow();
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->handle() != nullptr && window->winId() == focus) {
      QTest::keyClick(window, key);
      return true;
    }
  }
  return false;
}

// Where the X server shows `window` on the screen, whatever Qt believes: a
// window manager may have put it elsewhere than Qt asked.
inline QRect screenGeometry(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  QGuiApplication::sync();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window.winId(), root, 0, 0), nullptr);
  xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window.winId()), nullptr);
  QRect shown;
  if (origin && size) shown = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
  std::free(origin);
  std::free(size);
  return shown;
}

// The top-level window that the X server shows at `global` (what a click
// there reaches), or 0.
inline WId windowAt(QPoint global) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return 0;
  QGuiApplication::sync();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, root, root, int16_t(global.x()), int16_t(global.y())),
      nullptr);
  const WId child = reply ? reply->child : 0;
  std::free(reply);
  return child;
}

}  // namespace pelmora::uitest
