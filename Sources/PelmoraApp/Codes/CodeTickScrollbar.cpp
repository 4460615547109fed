/*
 * Draws the code list's tick scrollbar and turns pointer drags and accessibility actions into
 * seeks. CodeTickLayout::positions places every tick from the height, the count and the progress;
 * ticks() keeps the ones between the margins, marks the one at the scroll position as active and
 * fades the others toward a clipped edge; paintEvent draws exactly that list. Seeks go out through
 * the seek_ callback only, and the owner feeds the result back through setProgress and setCount.
 * An accessibility factory, installed once, presents the widget as a single slider with increase
 * and decrease actions.
 */
#include "PelmoraApp/Codes/CodeTickScrollbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {

double clampedProgress(double progress) {
  if (std::isnan(progress) || progress < 0) return 0;
  return std::min(progress, 1.0);
}

// Rounds halves away from zero.
double roundHalfAway(double value) { return std::round(value); }

// The column as one adjustable element: a name, the position as its value, and
// increment and decrement actions that seek by a tenth.
class TickScrollbarAccessible : public QAccessibleWidget {
 public:
  explicit TickScrollbarAccessible(CodeTickScrollbar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

  CodeTickScrollbar* bar() const { return static_cast<CodeTickScrollbar*>(widget()); }

  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return L10n::tr("Scroll door codes");
      case QAccessible::Value:
        // The value is spoken as a whole percentage: progress 0.345 gives 34.5, which rounds to
        // 35.
        return L10n::tr("scroll.position", static_cast<long long>(roundHalfAway(bar()->progress() * 100)));
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
  }

  void doAction(const QString& name) override {
    const double p = bar()->progress();
    if (name == QAccessibleActionInterface::increaseAction()) {
      // Each action moves by kAccessibilityStep and stays within 0 ... 1; the new progress arrives
      // back only through setProgress.
      bar()->seek(std::min(p + CodeTickScrollbar::kAccessibilityStep, 1.0));
    } else if (name == QAccessibleActionInterface::decreaseAction()) {
      bar()->seek(std::max(p - CodeTickScrollbar::kAccessibilityStep, 0.0));
    }
  }
};

// Qt asks each installed factory by class name; this one answers only for CodeTickScrollbar
// widgets and returns null for every other object.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("pelmora::CodeTickScrollbar") && object && object->isWidgetType()) {
    return new TickScrollbarAccessible(static_cast<CodeTickScrollbar*>(object));
  }
  return nullptr;
}

}  // namespace

// The column is count − 1 pitches long. Count 5 gives span 32; at height 300 the room between the
// margins is 200, so it is centred: first = (300 − 32) ÷ 2 = 134. Count 40 gives span 312 > 200,
// so first = 50 − p × 112, sliding from 50 at the top to −62 at the bottom, where the last tick
// lands at 250 = height − margin. Below 100 points of height only a single tick is centred; longer
// columns slide over the whole span.
std::vector<double> CodeTickLayout::positions(double height, int count, double progress) {
  if (count <= 0) return {};
  const double span = double(count - 1) * kPitch;
  const double available = height - 2 * kMargin;
  const double p = clampedProgress(progress);
  double first;
  if (available >= 0 && span <= available) {
    first = (height - span) * 0.5;
  } else if (available >= 0) {
    first = kMargin - p * (span - available);
  } else if (span <= 0) {
    first = (height - span) * 0.5;
  } else {
    first = kMargin - p * span;
  }
  std::vector<double> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out[std::size_t(i)] = first + kPitch * i;
  return out;
}

CodeTickScrollbar::CodeTickScrollbar(QWidget* parent) : QWidget(parent) {
  // The static local installs the accessibility factory once per process, on the first
  // construction.
  static const bool installed = [] {
    QAccessible::installFactory(&accessibleFactory);
    return true;
  }();
  (void)installed;
  setFixedWidth(kWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void CodeTickScrollbar::setProgress(double progress) {
  // An identical value changes nothing: no repaint and no accessibility announcement.
  if (progress == progress_) return;
  progress_ = progress;
  update();
  if (QAccessible::isActive()) {
    // The announcement uses the clamped progress, so it matches the text the accessible value
    // reports.
    QAccessibleValueChangeEvent event(this, L10n::tr("scroll.position", static_cast<long long>(roundHalfAway(clampedProgress(progress) * 100))));
    QAccessible::updateAccessibility(&event);
  }
}

void CodeTickScrollbar::setCount(int count) {
  if (count == count_) return;
  count_ = count;
  update();
}

void CodeTickScrollbar::seek(double progress) const {
  if (seek_) seek_(progress);
}

int CodeTickScrollbar::activeTick(double progress, int count) {
  if (count <= 0) return -1;
  // Progress is spread over count − 1 steps and rounded: with 5 ticks, 0.6 gives 2.4, so tick 2,
  // and 0.625 gives 2.5, so tick 3.
  return int(roundHalfAway(clampedProgress(progress) * double(count - 1)));
}

std::vector<CodeTickScrollbar::Tick> CodeTickScrollbar::ticks() const {
  const double h = height();
  const std::vector<double> positions = CodeTickLayout::positions(h, count_, progress_);
  std::vector<int> visible;
  for (int i = 0; i < int(positions.size()); ++i) {
    const double y = positions[std::size_t(i)];
    // Only ticks between the top and bottom margins are drawn; ticks the sliding layout pushed
    // past them are left out.
    if (y >= CodeTickLayout::kMargin && y <= h - CodeTickLayout::kMargin) visible.push_back(i);
  }
  std::vector<Tick> out;
  if (visible.empty()) return out;
  const int active = activeTick(progress_, count_);
  const int first = visible.front();
  const int last = visible.back();
  for (int i : visible) {
    Tick tick{i, positions[std::size_t(i)], i == active ? kActiveLength : kLength, i == active, kActiveOpacity};
    if (i != active) {
      double f = 1;
      // When ticks are clipped above, the visible ones fade in over kFadeTicks: the first at 1/7
      // of kOpacity, the seventh at full. The same applies from the bottom, the smaller factor
      // winning; the active tick always keeps kActiveOpacity.
      if (first >= 1) f = std::min(double(i - first + 1) / kFadeTicks, 1.0);
      if (last < count_ - 1) f = std::min(f, double(last - i + 1) / kFadeTicks);
      tick.opacity = kOpacity * f;
    }
    out.push_back(tick);
  }
  return out;
}

void CodeTickScrollbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeColors c = Theme::colorsFor(this);
  for (const Tick& tick : ticks()) {
    // The active tick uses the text colour rebuilt from its RGB alone, so only the tick's own
    // opacity sets its alpha.
    const QColor base = tick.active ? QColor(c.text.red(), c.text.green(), c.text.blue()) : c.muted;
    // Each tick is centred across the column's width.
    p.fillRect(QRectF((width() - tick.length) * 0.5, tick.y, tick.length, kThickness),
               Theme::withOpacity(base, tick.opacity));
  }
}

double CodeTickScrollbar::progressAt(double y) const {
  if (count_ < 2) return 0;
  const std::vector<double> positions = CodeTickLayout::positions(height(), count_, progress_);
  if (positions.empty()) return 0;
  // 0.125 is 1 ÷ kPitch: the distance from the first tick in pitches, rounded to the nearest tick
  // and divided by count − 1. With 5 ticks, the first at 134 and y 150: 16 × 0.125 = 2, so 2 ÷ 4 =
  // 0.5. Fewer than two ticks always give 0.
  const double p = roundHalfAway((y - positions.front()) * 0.125) / double(count_ - 1);
  if (std::isnan(p) || p < 0) return 0;
  return p >= 1 ? 1 : p;
}

void CodeTickScrollbar::dragTo(double y) { seek(progressAt(y)); }

void CodeTickScrollbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // A left-button press seeks at once, so a plain click jumps to the nearest tick; other buttons
  // go to QWidget.
  dragTo(event->position().y());
}

void CodeTickScrollbar::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  // Moves seek only while the left button is held.
  dragTo(event->position().y());
}

}  // namespace pelmora
