/*
 * Draws an on/off control over a Boolean binding, either as a switch (optional label, then a track
 * with a sliding knob) or as a checkbox (box, check mark, label). A click runs flip, which writes
 * the negated value and animates from the drawn position to the new end. progress() is the single
 * 0-to-1 number by which knobRect and paintControl blend every part. sizeHint and paintControl
 * share the spacing constants, so a change to one layout must be made in the other too.
 */
#include "PelmoraApp/Controls/AppToggle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"

namespace pelmora {

namespace {

// A labelled switch row is the label, 10, at least 8 of free space, 10, then the track, so this
// spacing is counted twice.
constexpr double kStackSpacing = 10;   // switch row
constexpr double kLabelMinSpace = 8;   // the flexible space after a switch's label
constexpr double kCheckboxSpacing = 8;

// Blends each RGBA component linearly: t = 0 gives a and t = 1 gives b, so alphas 1 and 0 at t =
// 0.25 give 0.75.
QColor mix(const QColor& a, const QColor& b, double t) {
  const auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

}  // namespace

AppToggle::AppToggle(const QString& label, Binding<bool> isOn, AppSwitchStyle style, QWidget* parent)
    : AppPlainButton(parent), binding_(std::move(isOn)), label_(label), switch_(true), showsLabel_(style.showsLabel) {
  // With a label, the switch takes the row's width and its track sits at the trailing edge; alone,
  // it keeps the track's size.
  setSizePolicy(showsLabel_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, &AppToggle::flip);
}

AppToggle::AppToggle(const QString& label, Binding<bool> isOn, AppCheckboxStyle, QWidget* parent)
    : AppPlainButton(parent), binding_(std::move(isOn)), label_(label), switch_(false), showsLabel_(true) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, &AppToggle::flip);
}

void AppToggle::setLabel(const QString& label) {
  label_ = label;
  updateGeometry();
  update();
}

// For a switch whose label advances 60, the width is 38 + 60 + 10 + 8 + 10 = 126 and the height
// 26; a checkbox measures its label in the widget's font instead.
QSize AppToggle::sizeHint() const {
  if (switch_) {
    double width = kTrackWidth;
    if (showsLabel_) {
      width += QFontMetricsF(Style::smallMono()).horizontalAdvance(label_) + kStackSpacing + kLabelMinSpace +
               kStackSpacing;
    }
    return QSize(int(std::ceil(width)), int(kSwitchMinHeight));
  }
  const QFontMetricsF metrics(font());
  const double width = kBoxSize + kCheckboxSpacing + metrics.horizontalAdvance(label_) + kCheckboxSpacing;
  const double height = std::max(kCheckboxMinHeight, std::ceil(metrics.height()));
  return QSize(int(std::ceil(width)), int(height));
}

QSize AppToggle::minimumSizeHint() const {
  if (switch_) return QSize(int(kTrackWidth), int(kSwitchMinHeight));
  return QSize(int(kBoxSize), int(kCheckboxMinHeight));
}

QRectF AppToggle::trackRect() const {
  // With its label the track sits at the trailing edge; alone it is centred.
  const double x = showsLabel_ ? width() - kTrackWidth : (width() - kTrackWidth) / 2;
  return QRectF(std::round(x), std::round((height() - kTrackHeight) / 2), kTrackWidth, kTrackHeight);
}

QRectF AppToggle::knobRect() const {
  const QRectF track = trackRect();
  // The knob slides 38 - 22 = 16: its left edge is 3 in from the track's when off, 19 in when on,
  // and 11 in halfway.
  const double travel = kTrackWidth - kTrackHeight;
  return QRectF(track.left() + kKnobInset + travel * progress(), track.top() + kKnobInset, kKnobSize, kKnobSize);
}

QRectF AppToggle::boxRect() const {
  return QRectF(0, std::round((height() - kBoxSize) / 2), kBoxSize, kBoxSize);
}

// Once the animation object is gone, the QPointer reads null and the bound value alone decides the
// position.
double AppToggle::progress() const {
  const bool on = isOn();
  // A value changed elsewhere while a flip ran lands at once.
  if (animation_ && animationTarget_ == on) return animatedProgress_;
  return on ? 1.0 : 0.0;
}

void AppToggle::flip() {
  if (!binding_.get || !binding_.set) return;
  // Read before the write, so a flip that reverses one still running starts where the knob is
  // drawn: at 0.4 on the way on, a second click animates from 0.4 back to 0.
  const double from = progress();
  const bool next = !binding_.get();
  binding_.set(next);
  if (animation_) animation_->stop();
  animationTarget_ = next;
  // Set before animate, so a paint that comes before the first callback draws the start and not
  // the old position.
  animatedProgress_ = from;
  animation_ = Motion::shared().animate(this, Motion::hover, from, next ? 1.0 : 0.0, [this](double value) {
    animatedProgress_ = value;
    update();
  });
  update();
}

void AppToggle::addAccessibleState(QAccessible::State& state) const {
  state.checkable = true;
  state.checked = isOn();
}

void AppToggle::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  const double p = progress();
  // Set before anything is drawn, so label, track and box are dimmed together.
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);

  if (switch_) {
    if (showsLabel_) {
      painter.setFont(Style::smallMono());
      painter.setPen(c.text);
      const double labelWidth = std::max(0.0, width() - kTrackWidth - kStackSpacing - kLabelMinSpace - kStackSpacing);
      const QString shown = QFontMetricsF(Style::smallMono()).elidedText(label_, Qt::ElideRight, labelWidth);
      painter.drawText(QRectF(0, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       shown);
    }
    const QRectF track = trackRect();
    const double radius = kTrackHeight / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(c.hairline, c.accent, p));
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(c.surface);
    painter.drawEllipse(knobRect());
    // The outline thins from 1 to 0 as the switch turns on; it is skipped near 0 because a pen of
    // width 0 draws a one-pixel cosmetic line.
    const double outline = 1.0 - p;
    if (outline > 0.001) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(c.hairline, outline));
      painter.drawRoundedRect(track, radius, radius);
    }
    return;
  }

  const QRectF box = boxRect();
  QColor fill = c.accent;
  // The fill fades in with p: transparent when off, the full accent when on.
  fill.setAlphaF(float(c.accent.alphaF() * p));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, kBoxRadius, kBoxRadius);
  if (p > 0.001) {
    // Save and restore keep the check mark's extra opacity off the border and the label.
    painter.save();
    painter.setOpacity(painter.opacity() * p);
    Symbols::paint(painter, box.center(), QStringLiteral("checkmark"), 10, Symbols::Weight::bold, c.surface);
    painter.restore();
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(mix(Theme::withOpacity(c.muted, 0.7), c.accent, p), 1));
  painter.drawRoundedRect(box, kBoxRadius, kBoxRadius);

  painter.setFont(font());
  painter.setPen(c.text);
  const double x = kBoxSize + kCheckboxSpacing;
  // The label starts after the box and its spacing and is elided to the width that is left, which
  // never goes below 0.
  const QString shown = QFontMetricsF(font()).elidedText(label_, Qt::ElideRight, std::max(0.0, width() - x));
  painter.drawText(QRectF(x, 0, std::max(0.0, width() - x), height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace pelmora
