/*
 * Lays out one child button per option in equal slices of a rounded strip and fades a selection
 * pill between them. The binding is the only record of the selection: each Segment compares its
 * option's value with the owner's selection() whenever it paints. A click goes to choose().
 * choose() records every segment's emphasis, writes the value through the binding, and starts a
 * fade from that recorded value on each segment whose emphasis no longer matches its target.
 * rebuild() deletes and recreates all segments whenever the options change, which also drops any
 * running fade.
 */
#include "PelmoraApp/Controls/AppSegmentedControl.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"

namespace pelmora {

namespace {

QColor mix(const QColor& a, const QColor& b, double t) {
  const auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

}  // namespace

class AppSegmentedControl::Segment : public AppPlainButton {
 public:
  Segment(AppSegmentedControl* owner, AppSelectOption option)
      : AppPlainButton(owner), owner_(owner), option_(std::move(option)) {
    // Captures the option's value by copy, so the click reports the value without going back
    // through this segment.
    connect(this, &QAbstractButton::clicked, owner, [owner, value = option_.value] { owner->choose(value); });
  }

  const AppSelectOption& option() const { return option_; }
  bool isSelected() const { return option_.value == owner_->selection(); }

  // 0 plain … 1 selected: the selection, or the fade's position while one runs.
  double emphasis() const {
    const bool selected = isSelected();
    // A fade counts only while it heads towards the current selection. If the binding changed
    // elsewhere mid-fade, the stale fade is ignored and the plain 0 or 1 is shown.
    if (fade_ && fadeTarget_ == selected) return fadeValue_;
    return selected ? 1.0 : 0.0;
  }

  void fadeFrom(double from) {
    // fade_ is a QPointer, so it reads null once the animation object is gone; a running fade is
    // stopped so that two animations never write fadeValue_ together.
    if (fade_) fade_->stop();
    // The target is fixed when the fade starts; emphasis() compares it with the live selection to
    // tell whether this fade still applies.
    fadeTarget_ = isSelected();
    fadeValue_ = from;
    fade_ = Motion::shared().animate(this, Motion::hover, from, fadeTarget_ ? 1.0 : 0.0, [this](double value) {
      fadeValue_ = value;
      update();
    });
    update();
  }

  QString accessibleLabel() const override { return option_.displayTitle(); }
  void addAccessibleState(QAccessible::State& state) const override {
    state.selectable = true;
    state.selected = isSelected();
  }

 protected:
  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    const double e = emphasis();
    // At nearly zero emphasis the pill would be invisible, so it is not drawn at all.
    if (e > 0.001) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Theme::withOpacity(c.accent, kPillOpacity * e));
      painter.drawRoundedRect(QRectF(rect()), kPillRadius, kPillRadius);
    }
    painter.setFont(Style::smallMono());
    painter.setPen(mix(c.muted, c.accent, e));
    // Elided to the segment's own width, since every segment gets an equal slice whatever its
    // title's length.
    const QString shown =
        QFontMetricsF(Style::smallMono()).elidedText(option_.displayTitle(), Qt::ElideRight, width());
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, shown);
  }

 private:
  AppSegmentedControl* owner_;
  AppSelectOption option_;
  QPointer<QVariantAnimation> fade_;
  double fadeValue_ = 0;
  bool fadeTarget_ = false;
};

AppSegmentedControl::AppSegmentedControl(Binding<QVariant> selection, const QString& title,
                                         QList<AppSelectOption> options, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)), title_(title), options_(std::move(options)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
  // Builds the segments at once, so segments() and the layout are valid right after construction.
  rebuild();
}

void AppSegmentedControl::setOptions(QList<AppSelectOption> options) {
  options_ = std::move(options);
  rebuild();
}

void AppSegmentedControl::rebuild() {
  // Deleting the old segments removes them from this widget along with any fades and connections
  // they own.
  qDeleteAll(segments_);
  segments_.clear();
  for (const AppSelectOption& option : options_) {
    auto* segment = new Segment(this, option);
    // A child created under an already visible parent stays hidden until show() is called, which
    // matters when setOptions() runs on a visible control.
    segment->show();
    segments_.append(segment);
  }
  layoutSegments();
  updateGeometry();
  update();
}

QList<AppPlainButton*> AppSegmentedControl::segments() const {
  QList<AppPlainButton*> list;
  for (Segment* segment : segments_) list.append(segment);
  return list;
}

QRectF AppSegmentedControl::segmentRect(int index) const {
  const int count = int(segments_.size());
  if (index < 0 || index >= count) return {};
  // The padding and the gaps come off first; the segments share the rest.
  const double inner = std::max(0.0, width() - 2 * kPadding - kSpacing * (count - 1));
  const double each = inner / count;
  return QRectF(kPadding + index * (each + kSpacing), kPadding, each, std::max(0.0, height() - 2 * kPadding));
}

void AppSegmentedControl::layoutSegments() {
  for (int i = 0; i < segments_.size(); ++i) {
    const QRectF frame = segmentRect(i);
    // Both edges are rounded, not the width, so the gaps stay consistent at fractional sizes. At
    // width 301, segment 0 spans 3 to 99.33 and becomes 3 to 99, and segment 1 spans 102.33 to
    // 198.67 and becomes 102 to 199.
    const int left = int(std::round(frame.left()));
    const int right = int(std::round(frame.right()));
    segments_[i]->setGeometry(left, int(std::round(frame.top())), std::max(0, right - left),
                              int(std::round(frame.height())));
  }
}

QSize AppSegmentedControl::sizeHint() const {
  const QFontMetricsF metrics(Style::smallMono());
  double widest = 0;
  for (const AppSelectOption& option : options_) widest = std::max(widest, metrics.horizontalAdvance(option.displayTitle()));
  const auto count = double(options_.size());
  // Every segment is given the widest title so that equal slices fit all titles. Titles of 40 and
  // 62 px give 6 + 2 × 62 + 3 = 133.
  const double width = 2 * kPadding + count * std::ceil(widest) + std::max(0.0, count - 1) * kSpacing;
  // At least the 29-pixel minimum segment height plus padding, so 35 unless the font is taller.
  const double height = std::max(kSegmentMinHeight, std::ceil(metrics.height())) + 2 * kPadding;
  return QSize(int(std::ceil(width)), int(height));
}

QSize AppSegmentedControl::minimumSizeHint() const {
  // The minimum covers only the padding, so segments may shrink to nothing and their titles elide.
  return QSize(int(2 * kPadding), int(kSegmentMinHeight + 2 * kPadding));
}

void AppSegmentedControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Segments are in no layout, so they are placed by hand after every resize.
  layoutSegments();
}

void AppSegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ThemeColors c = Theme::colorsFor(this);
  const QRectF strip(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::withOpacity(c.hairline, kStripFillOpacity));
  painter.drawRoundedRect(strip, kStripRadius, kStripRadius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(c.hairline, 1));
  painter.drawRoundedRect(strip, kStripRadius, kStripRadius);
}

void AppSegmentedControl::choose(const QVariant& value) {
  QList<double> before;
  // The emphasis is read before writing the binding, because isSelected(), and with it emphasis(),
  // follow the new value at once.
  for (Segment* segment : segments_) before.append(segment->emphasis());
  if (selection_.set) selection_.set(value);
  for (int i = 0; i < segments_.size(); ++i) {
    const double target = segments_[i]->isSelected() ? 1.0 : 0.0;
    // Segments already at their target are left alone; any other fades from the value it showed. A
    // click during a fade therefore reverses it without a jump: a pill at 0.6 on its way in fades
    // out from 0.6.
    if (before[i] != target) segments_[i]->fadeFrom(before[i]);
  }
}

}  // namespace pelmora
