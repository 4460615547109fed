#pragma once

// Making a window active on the test services' X display, for every test that
// clicks or types into a window there (link PkgConfig::XCB_TESTS).

#include <xcb/xcb.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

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

}  // namespace pelmora::uitest
