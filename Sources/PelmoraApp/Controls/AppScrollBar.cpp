/*
 * Draws a vertical QScrollBar as a lone rounded thumb and replaces the base mouse handling with
 * its own drag and page clicks. Value, range, wheel and keyboard stay with QScrollBar. thumbRect()
 * derives the thumb from the range, page step and slider position, and both painting and mouse
 * presses go through it, so what is drawn is what is hit. grab_ holds the drag offset inside the
 * thumb; together with hovered_ it makes the bar active, which widens the thumb and makes it more
 * opaque.
 */
#include "PelmoraApp/Controls/AppScrollBar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

AppScrollBar::AppScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  // Not opaque and not auto-filled, so the surface behind shows through the clear track.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setAutoFillBackground(false);
  // The platform's menu ("Scroll here", "Top", ...) would speak another
  // language than the panel and point at parts this bar does not draw.
  setContextMenuPolicy(Qt::NoContextMenu);
  setFixedWidth(kWidth);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
}

// Never shorter than one minimum thumb plus both insets: 24 + 2 × 2 = 28.
QSize AppScrollBar::sizeHint() const { return QSize(kWidth, int(std::ceil(kMinimumThumbLength + 2 * kInset))); }

double AppScrollBar::trackLength() const { return std::max(0.0, height() - 2 * kInset); }

double AppScrollBar::thumbLength() const {
  const double range = double(maximum()) - double(minimum());
  const double track = trackLength();
  // A page step of 0 counts as 1, so the division below keeps a positive denominator even when the
  // range is 0.
  const double page = std::max(1, pageStep());
  // The thumb takes the page's share of the track, at least 24 and at most the whole track. For
  // example, track 200, range 900 and page 100 give 200 × 100 / 1000 = 20, which is raised to 24.
  return std::min(track, std::max(kMinimumThumbLength, track * page / (range + page)));
}

QRectF AppScrollBar::thumbRect() const {
  const double range = double(maximum()) - double(minimum());
  // With nothing to scroll the rect is empty; paintEvent then draws nothing and mousePressEvent
  // ignores the click.
  if (range <= 0 || trackLength() <= 0) return {};
  const double length = thumbLength();
  const double fraction = std::clamp((double(sliderPosition()) - minimum()) / range, 0.0, 1.0);
  // The thumb travels over the track minus its own length, so at the maximum its bottom meets the
  // end of the track.
  const double top = trackTop() + fraction * (trackLength() - length);
  const double w = isActive() ? kActiveThumbWidth : kThumbWidth;
  return QRectF((width() - w) / 2, top, w, length);
}

QColor AppScrollBar::thumbColor() const {
  return Theme::withOpacity(Theme::colorsFor(this).muted, isActive() ? kActiveOpacity : kOpacity);
}

void AppScrollBar::paintEvent(QPaintEvent*) {
  const QRectF thumb = thumbRect();
  if (thumb.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(thumbColor());
  p.drawRoundedRect(thumb, thumb.width() / 2, thumb.width() / 2);
}

void AppScrollBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  const QRectF thumb = thumbRect();
  if (thumb.isEmpty()) return event->ignore();
  event->accept();
  const double y = event->position().y();
  if (y >= thumb.top() && y <= thumb.bottom()) {
    // Keeps the offset into the thumb so the thumb does not jump to put its top under the pointer.
    grab_ = y - thumb.top();
    setSliderDown(true);
    update();
    return;
  }
  // A click on the track pages through QScrollBar's own action, so the usual action and value
  // signals follow.
  triggerAction(y < thumb.top() ? SliderPageStepSub : SliderPageStepAdd);
}

void AppScrollBar::mouseMoveEvent(QMouseEvent* event) {
  // Moves without a press on the thumb are passed on unhandled.
  if (!grab_) return event->ignore();
  event->accept();
  const double room = trackLength() - thumbLength();
  if (room <= 0) return;
  // Maps the pointer back to a fraction of the thumb's travel. With room 176, grab 10 and the
  // pointer at y 100: (100 − 10 − 2) / 176 = 0.5, so the value moves halfway through the range.
  const double fraction = std::clamp((event->position().y() - *grab_ - trackTop()) / room, 0.0, 1.0);
  setSliderPosition(minimum() + int(std::lround(fraction * (double(maximum()) - minimum()))));
}

void AppScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !grab_) return event->ignore();
  event->accept();
  // Clearing grab_ ends the drag; from now on only hover keeps the bar active.
  grab_.reset();
  setSliderDown(false);
  update();
}

void AppScrollBar::enterEvent(QEnterEvent* event) {
  // Hover changes the thumb's width and opacity, so the bar repaints on entering and leaving.
  hovered_ = true;
  update();
  QScrollBar::enterEvent(event);
}

void AppScrollBar::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QScrollBar::leaveEvent(event);
}

}  // namespace pelmora
