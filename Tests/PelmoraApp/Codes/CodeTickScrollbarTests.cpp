// The tick scrollbar: its layout, what it draws, dragging, accessibility, and
// the scroll controller over a real scroll area.
#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

#include "PelmoraApp/Codes/CodeScrollController.h"
#include "PelmoraApp/Codes/CodeTickScrollbar.h"
#include "PelmoraApp/Codes/CodesTestSupport.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora::testing {
namespace {

// Returns `count` positions spaced 8 apart from `first`; for example, range(114, 10) gives 114,
// 122, … 186, the pitch every tick layout below assumes.
std::vector<double> range(double first, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + 8 * i);
  return out;
}

// The expected rows fit 50-point margins at top and bottom: a span of (count − 1) × 8 that fits in
// the room between them is centred, and otherwise the first tick sits at 50 − progress × (span −
// room), with room never below zero. For example, 40 ticks in 300 give 50 − 0.5 × (312 − 200) =
// −6, and 3 ticks in 80 give 50 − 1 × (16 − 0) = 34.
TEST(CodeTickLayout, PlacesTicksCentredOrSlidingWithTheProgress) {
  // A NaN progress must be laid out like progress 0, as the case with `nan` expects range(50, 40).
  const double nan = std::nan("");
  const struct {
    double height;
    int count;
    double progress;
    std::vector<double> expected;
  } cases[] = {
      {300, 0, 0.3, {}},
      {300, 1, 0.7, {150}},
      {300, 10, 0, range(114, 10)},  // span 72 fits in 200: centred, whatever the progress
      {300, 10, 1, range(114, 10)},
      {300, 40, 0, range(50, 40)},   // span 312 > 200: slides
      {300, 40, 1, range(-62, 40)},
      {300, 40, 0.5, range(-6, 40)},
      {300, 40, -3, range(50, 40)},  // clamped
      {300, 40, 7, range(-62, 40)},
      {300, 40, nan, range(50, 40)},
      {80, 1, 0.5, {40}},            // shorter than the margins: one tick centred
      {80, 3, 0, range(50, 3)},      // ... several slide from the top margin
      {80, 3, 1, range(34, 3)},
  };
  // The streamed message names the failing case, since the table rows carry no labels of their
  // own.
  for (const auto& c : cases) {
    EXPECT_EQ(CodeTickLayout::positions(c.height, c.count, c.progress), c.expected)
        << c.height << " high, " << c.count << " ticks, progress " << c.progress;
  }
}

// The expected results fit round(progress × (count − 1)) clamped to 0 … count − 1, with NaN giving
// 0; for example, 0.5 × 3 = 1.5 gives tick 2.
TEST(CodeTickLayout, TheActiveTickRoundsHalvesAwayFromZero) {
  EXPECT_EQ(CodeTickScrollbar::activeTick(0.5, 4), 2);  // 1.5 → 2
  EXPECT_EQ(CodeTickScrollbar::activeTick(0, 40), 0);
  EXPECT_EQ(CodeTickScrollbar::activeTick(1, 40), 39);
  EXPECT_EQ(CodeTickScrollbar::activeTick(-1, 40), 0);
  EXPECT_EQ(CodeTickScrollbar::activeTick(std::nan(""), 40), 0);
  EXPECT_EQ(CodeTickScrollbar::activeTick(9, 40), 39);
}

// With 40 ticks in 300 points, the ticks run from 50 to 362, so only those between the margins are
// drawn; the active tick is 6 long at 0.88, and the others are 4 long at 0.43.
TEST(CodeTickScrollbarView, DrawsVisibleTicksFadingAtAClippedEdge) {
  CodeTickScrollbar bar;
  bar.resize(16, 300);
  bar.setCount(40);

  bar.setProgress(0);
  auto ticks = bar.ticks();
  ASSERT_EQ(ticks.size(), 26u);  // ticks 0 … 25 lie between 50 and 250
  EXPECT_EQ(ticks.front().index, 0);
  EXPECT_EQ(ticks.back().index, 25);
  EXPECT_TRUE(ticks[0].active);
  EXPECT_EQ(ticks[0].length, 6);
  EXPECT_DOUBLE_EQ(ticks[0].opacity, 0.88);
  // Ticks are hidden below only: the last visible one is at 1/7, the seventh from it full.
  EXPECT_DOUBLE_EQ(ticks[25].opacity, 0.43 / 7);
  EXPECT_DOUBLE_EQ(ticks[19].opacity, 0.43);
  EXPECT_DOUBLE_EQ(ticks[10].opacity, 0.43);
  EXPECT_EQ(ticks[10].length, 4);

  bar.setProgress(1);
  ticks = bar.ticks();
  // At progress 1 the first tick is at −62, so tick 14 lands on 50 (−62 + 14 × 8) and ticks 14 …
  // 39 are the visible ones.
  ASSERT_EQ(ticks.size(), 26u);  // ticks 14 … 39
  EXPECT_EQ(ticks.front().index, 14);
  EXPECT_TRUE(ticks.back().active);
  EXPECT_DOUBLE_EQ(ticks.front().opacity, 0.43 / 7);
  // The fourth visible tick is tick 17, the fourth from the clipped top edge, so it is at 4/7 of
  // full.
  EXPECT_DOUBLE_EQ(ticks[3].opacity, 0.43 * 4 / 7);

  bar.setCount(10);
  for (const auto& tick : bar.ticks()) {
    if (!tick.active) {
      EXPECT_DOUBLE_EQ(tick.opacity, 0.43) << tick.index;  // nothing hidden: no fading
    }
  }
  bar.resize(16, 90);
  // 90 − 100 leaves no room between the margins, so nothing is drawn even though positions still
  // exist.
  EXPECT_TRUE(bar.ticks().empty());  // no room between the margins
}

TEST(CodeTickScrollbarView, DraggingSnapsToTheNearestTickAndAccessibilityAdjusts) {
  CodeTickScrollbar bar;
  bar.resize(16, 300);
  bar.setCount(10);  // ticks at 114 … 186
  std::vector<double> seeks;
  bar.setSeek([&](double p) {
    seeks.push_back(p);
    bar.setProgress(p);
  });
  // progressAt maps y to the nearest tick index divided by count − 1, clamped at both ends.
  EXPECT_DOUBLE_EQ(bar.progressAt(10), 0);     // above the first tick
  EXPECT_DOUBLE_EQ(bar.progressAt(290), 1);    // below the last
  // y = 141 lies 27 below the first tick: 27 / 8 = 3.375, which gives tick 3.
  EXPECT_DOUBLE_EQ(bar.progressAt(114 + 8 * 3 + 3), 3.0 / 9);
  // y = 142 gives 28 / 8 = 3.5, which rounds to tick 4.
  EXPECT_DOUBLE_EQ(bar.progressAt(114 + 8 * 3 + 4), 4.0 / 9);  // half a pitch rounds up

  // The press at 130 is 16 below the first tick, which is tick 2, so the first seek is 2/9.
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(8, 114 + 16));
  QTest::mouseMove(&bar, QPoint(8, 250));
  // This move carries the held left button in its buttons, so the bar treats it as a drag; the
  // point at 250 lies below the last tick and seeks 1.
  QMouseEvent move(QEvent::MouseMove, QPointF(8, 250), QPointF(8, 250), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(8, 250));
  // At least the press and the final move must have sought.
  ASSERT_GE(seeks.size(), 2u);
  EXPECT_DOUBLE_EQ(seeks.front(), 2.0 / 9);
  EXPECT_DOUBLE_EQ(seeks.back(), 1.0);

  // With one tick, count − 1 is zero, and any press must seek 0.
  CodeTickScrollbar single;
  single.resize(16, 300);
  single.setCount(1);
  double seen = -1;
  single.setSeek([&](double p) { seen = p; });
  QTest::mousePress(&single, Qt::LeftButton, {}, QPoint(8, 280));
  EXPECT_EQ(seen, 0);

  auto* element = QAccessible::queryAccessibleInterface(&bar);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->role(), QAccessible::Slider);
  EXPECT_EQ(element->childCount(), 0);
  EXPECT_EQ(element->text(QAccessible::Name), L10n::tr("Scroll door codes"));
  // The value text reads the progress as a whole percentage: 0.95 gives 95.
  bar.setProgress(0.95);
  EXPECT_EQ(element->text(QAccessible::Value), L10n::tr("scroll.position", 95));
  auto* actions = element->actionInterface();
  ASSERT_NE(actions, nullptr);
  // Increasing from 0.95 stops at 1.0 rather than going past it.
  actions->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_DOUBLE_EQ(bar.progress(), 1.0);
  EXPECT_EQ(element->text(QAccessible::Value), L10n::tr("scroll.position", 100));
  bar.setProgress(0.05);
  // Decreasing from 0.05 stops at 0.
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_DOUBLE_EQ(bar.progress(), 0.0);
  const std::size_t before = seeks.size();
  // The press action must not seek at all.
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(seeks.size(), before);
}

// ---------------------------------------------------------------------------
// The controller over a real scroll area

TEST(CodeScrollControllerTest, PublishesTheGeometryAndSeeks) {
  QScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  area.resize(200, 300);
  auto* content = new QWidget;
  content->resize(200, 1000);
  area.setWidget(content);
  area.show();
  // The geometry is only final once the window is exposed and the pending events have run.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  QCoreApplication::processEvents();

  CodeScrollController controller;
  int published = 0;
  QObject::connect(&controller, &CodeScrollController::metricsChanged, [&] { ++published; });
  // Attaching turns off the area's own vertical bar and publishes the metrics {content height,
  // viewport height, offset} exactly once.
  controller.attach(&area);
  EXPECT_EQ(area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  const double viewport = area.viewport()->height();
  EXPECT_EQ(controller.metrics(), (CodeScrollMetrics{1000, viewport, 0}));
  EXPECT_EQ(published, 1);
  EXPECT_TRUE(CodeScrollController::needsScrollbar(controller.metrics()));

  // Seeking to 1 puts the offset at its largest, content − viewport, and the area's bar follows.
  controller.seek(1);
  EXPECT_EQ(controller.metrics().offset, 1000 - viewport);
  EXPECT_EQ(area.verticalScrollBar()->value(), int(1000 - viewport));
  EXPECT_DOUBLE_EQ(CodeScrollController::progress(controller.metrics()), 1.0);
  // Progress below 0 clamps to offset 0.
  controller.seek(-2);
  EXPECT_EQ(controller.metrics().offset, 0);
  controller.seek(0.5);
  // The bar holds whole points, so 0.5 is only matched to within 0.01.
  EXPECT_NEAR(CodeScrollController::progress(controller.metrics()), 0.5, 0.01);

  // Attaching the same area again only refreshes; nothing changed, nothing is published.
  QCoreApplication::processEvents();
  const int before = published;
  controller.attach(&area);
  EXPECT_EQ(published, before);

  // Scrolling and content changes reach the controller one turn later.
  area.verticalScrollBar()->setValue(10);
  // Changes reach the controller only after an event-loop turn, so events are processed before
  // reading.
  QCoreApplication::processEvents();
  EXPECT_EQ(controller.metrics().offset, 10);
  content->resize(200, viewport + 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(controller.metrics().contentHeight, viewport + 2);
  // An overflow of 2 points is below the threshold at which the bar is wanted.
  EXPECT_FALSE(CodeScrollController::needsScrollbar(controller.metrics()));  // 2 points taller is not enough
  // Content no taller than the viewport has no range to scroll, and its progress is 0.
  EXPECT_DOUBLE_EQ(CodeScrollController::progress({100, 100, 0}), 0);

  // Another area: the old one's changes are no longer followed.
  QScrollArea other;
  other.setWidget(new QWidget);
  other.widget()->resize(100, 500);
  other.resize(100, 100);
  // Attaching to another area stops following the first one, so resizing the old content
  // afterwards must leave the metrics unchanged.
  controller.attach(&other);
  const CodeScrollMetrics now = controller.metrics();
  content->resize(200, 3000);
  QCoreApplication::processEvents();
  EXPECT_EQ(controller.metrics(), now);
}

}  // namespace
}  // namespace pelmora::testing
