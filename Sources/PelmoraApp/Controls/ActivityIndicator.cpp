/*
 * Runs the spinning activity indicator: a timer that runs only while the widget is shown advances
 * the phase every 100 ms and asks for a repaint. Each paint draws one spoke per slot and fades
 * each spoke by how far it trails that phase.
 */
#include "PelmoraApp/Controls/ActivityIndicator.h"

#include <QPainter>

#include <cmath>
#include <numbers>

#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setAccessibleName(QStringLiteral("…"));
  timer_.setInterval(kStepMilliseconds);
  connect(&timer_, &QTimer::timeout, this, [this] {
    phase_ = (phase_ + 1) % kSpokes;
    update();
  });
}

void ActivityIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer runs only between show and hide, so a hidden indicator costs no timer ticks.
  timer_.start();
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = Theme::colorsFor(this).muted;
  const QPointF centre(width() / 2.0, height() / 2.0);
  const double outer = kSize / 2.0 - 1;
  const double inner = outer * 0.45;
  for (int spoke = 0; spoke < kSpokes; ++spoke) {
    // The spoke of the phase is brightest; those behind it fade.
    const int age = (phase_ - spoke + kSpokes) % kSpokes;
    QColor shade = color;
    // With 8 spokes, alpha falls linearly with age: age 0 gives 1.0, age 7 gives 1 − 0.8 = 0.2, so
    // no spoke vanishes.
    shade.setAlphaF(float(1.0 - 0.8 * age / (kSpokes - 1)));
    QPen pen(shade, 1.8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The −π/2 shift puts spoke 0 straight up. Because screen y grows downward, higher spoke
    // numbers go clockwise.
    const double angle = 2 * std::numbers::pi * spoke / kSpokes - std::numbers::pi / 2;
    const QPointF direction(std::cos(angle), std::sin(angle));
    p.drawLine(centre + direction * inner, centre + direction * outer);
  }
}

}  // namespace pelmora
