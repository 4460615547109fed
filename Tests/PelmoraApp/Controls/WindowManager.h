#pragma once

// A window manager (openbox) on the test services' X display for the life of
// the object, for tests that show what a desktop's window manager does to the
// application's windows: it reparents them into frames of its own, places
// windows that name no position, and hands the keyboard focus around. The
// display has none otherwise. Tests on the display take turns, so one test's
// window manager never meets another test's windows.

#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <cstdlib>
#include <string>

#include "PelmoraApp/Model/AppTestSupport.h"

namespace pelmora::uitest {

class WindowManager {
 public:
  // Starts openbox on the display named by DISPLAY (or, before the
  // application has put itself there, PELMORA_TEST_DISPLAY) and waits until
  // it manages the screen. `error()` says what went wrong when it did not.
  WindowManager() {
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) display = qgetenv("PELMORA_TEST_DISPLAY");
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (program.isEmpty()) {
      error_ = "openbox is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    connection_ = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection_)) {
      error_ = "cannot reach the X display " + display.toStdString();
      return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program, {QStringLiteral("--sm-disable")});
    if (!process_.waitForStarted(10000)) {
      error_ = "openbox did not start";
      return;
    }
    const QDeadlineTimer deadline(20000);
    while (!managing() && !deadline.hasExpired() && process_.state() == QProcess::Running) QTest::qWait(20);
    if (!managing()) error_ = "openbox did not take over the screen";
  }

  // Stops it and waits until the screen has no window manager again, so that
  // the next test meets the bare display.
  ~WindowManager() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
    if (connection_) {
      const QDeadlineTimer deadline(5000);
      while (managing() && !deadline.hasExpired()) QTest::qWait(20);
      xcb_disconnect(connection_);
    }
    testing::drainEvents();
  }

  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // Whether a window manager announces itself on the root window: the
  // supporting window it names there names itself in turn.
  bool managing() const {
    if (!connection_ || xcb_connection_has_error(connection_)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE) return false;
    const auto supportingWindow = [&](xcb_window_t window) -> xcb_window_t {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
      xcb_window_t found = XCB_WINDOW_NONE;
      if (reply && xcb_get_property_value_length(reply) == sizeof(xcb_window_t)) {
        found = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
      }
      std::free(reply);
      return found;
    };
    const xcb_window_t named = supportingWindow(root);
    return named != XCB_WINDOW_NONE && supportingWindow(named) == named;
  }

  QProcess process_;
  xcb_connection_t* connection_ = nullptr;
  std::string error_;
};

}  // namespace pelmora::uitest
