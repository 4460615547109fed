#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PelmoraApp/Controls/AppScrollBar.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/Preferences.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestPaths.h"

namespace pelmora::uitest {

// The test program's one application object (the platform comes from
// QT_QPA_PLATFORM, offscreen unless set), with a private preferences store so
// that nothing reads or writes the user's own.
inline QApplication& application() {
  static QApplication* app = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pelmora-ui-tests";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    static testing::TemporaryDirectory directory;
    static Preferences preferences(QString::fromStdString((directory.path() / "preferences.conf").string()));
    preferences.setLanguage(QStringLiteral("nl"));
    Preferences::installStandard(&preferences);
    return created;
  }();
  return *app;
}

// Reduce Motion on (or, given false, off) for the life of the object: with it
// on every change lands at once.
struct MotionOff {
  bool before;
  explicit MotionOff(bool off = true) : before(Motion::shared().reduceMotionPreference()) {
    Motion::shared().setReduceMotionPreference(off);
  }
  ~MotionOff() { Motion::shared().setReduceMotionPreference(before); }
};

// Runs the event loop until `condition` holds or `timeoutMs` pass; whether it held.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 3000) {
  return testing::waitUntil(condition, std::chrono::milliseconds(timeoutMs));
}

// A click in the middle of `widget`, as a person makes it, and the work it starts.
inline void click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(widget->isVisible());
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  testing::drainEvents();
}

// `top` drawn over `base` (source over), as the screen shows it.
inline QColor over(const QColor& base, const QColor& top) {
  const double a = top.alphaF();
  const double b = base.alphaF();
  const double out = a + b * (1 - a);
  if (out <= 0) return QColor(0, 0, 0, 0);
  const auto channel = [&](double t, double u) { return (t * a + u * b * (1 - a)) / out; };
  return QColor::fromRgbF(float(channel(top.redF(), base.redF())), float(channel(top.greenF(), base.greenF())),
                          float(channel(top.blueF(), base.blueF())), float(out));
}

// The largest difference of one channel (alpha included), 0...255.
inline int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                   std::abs(a.alpha() - b.alpha())});
}

inline QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The smallest distance to `color` of any pixel in `area`.
inline int closestIn(const QImage& image, const QRect& area, const QColor& color) {
  int best = 1000;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) best = std::min(best, distance(image.pixelColor(x, y), color));
  }
  return best;
}

inline std::string describe(const QColor& c) {
  return "rgba(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
         std::to_string(c.alpha()) + ")";
}

// How far the middle of a scroll bar's thumb, as `image` (a grab of `window`)
// shows it, is from the application's thumb colour over the clear track
// beside it; 255 where `bar` is not the application's bar or shows no thumb.
inline int thumbDistance(const QImage& image, QWidget* window, QScrollBar* bar) {
  const auto* own = dynamic_cast<const AppScrollBar*>(bar);
  if (!own || !own->isVisible() || own->thumbRect().isEmpty()) return 255;
  const QRectF thumb = own->thumbRect();
  const QPoint middle = own->mapTo(window, thumb.center().toPoint());
  const int trackY = thumb.center().y() > own->height() / 2.0 ? 3 : own->height() - 3;
  const QPoint track = own->mapTo(window, QPoint(own->width() / 2, trackY));
  return distance(image.pixelColor(middle), over(image.pixelColor(track), own->thumbColor()));
}

}  // namespace pelmora::uitest
