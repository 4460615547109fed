#include "PelmoraApp/Shell/WindowCanvas.h"

#include <QPalette>
#include <QTimer>
#include <QWidget>

namespace pelmora {

WindowCanvas::WindowCanvas(QWidget* view) : QObject(view), view_(view) {}

void WindowCanvas::update(const QColor& color) {
  QPointer<WindowCanvas> self(this);
  QTimer::singleShot(0, this, [self, color] {
    if (self) self->configure(color);
  });
}

void WindowCanvas::configure(const QColor& color) {
  if (!view_) return;
  QWidget* window = view_->window();
  if (!window || !window->isWindow()) return;
  // Read before the limits apply: setting a minimum or maximum resizes a
  // window that lies outside them.
  const int firstWidth = window->frameGeometry().width();

  // The title bar itself is the window's chrome (MainWindow); here only what
  // every update keeps true.
  window->setObjectName(QString::fromLatin1(kIdentifier));
  window->setAttribute(Qt::WA_DeleteOnClose, false);

  QPalette palette = window->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, color);
  }
  window->setPalette(palette);
  window->setAutoFillBackground(true);

  window->setMinimumSize(kMinimumSize);
  window->setMaximumSize(kMaximumSize);

  if (!didSetInitialSize_) {
    didSetInitialSize_ = true;
    if (firstWidth < kFirstWidthMinimum || firstWidth > kFirstWidthMaximum) window->resize(kFirstContentSize);
  }
  emit configured();
}

}  // namespace pelmora
