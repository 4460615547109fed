/*
 * Moves a frameless window by a left-button drag, asking the window system to move it and, when it
 * declines, following the pointer by hand with a stored offset. press decides which path is taken.
 * move and release act only on the hand path, and each returns whether it consumed the event.
 */
#include "PelmoraApp/Shell/WindowMover.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace pelmora {

bool WindowMover::drawsOwnTitleBar(const QWidget* window) {
  return window && window->isWindow() && window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

bool WindowMover::press(QWidget* widget, QMouseEvent* event) {
  QWidget* window = widget->window();
  if (event->button() != Qt::LeftButton || !drawsOwnTitleBar(window)) return false;
  grabOffset_.reset();
  if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove()) return true;
  grabOffset_ = event->globalPosition().toPoint() - window->pos();
  return true;
}

bool WindowMover::move(QWidget* widget, QMouseEvent* event) {
  if (!grabOffset_ || !(event->buttons() & Qt::LeftButton)) return false;
  widget->window()->move(event->globalPosition().toPoint() - *grabOffset_);
  return true;
}

bool WindowMover::release(QMouseEvent* event) {
  if (!grabOffset_ || event->button() != Qt::LeftButton) return false;
  grabOffset_.reset();
  return true;
}

}  // namespace pelmora
