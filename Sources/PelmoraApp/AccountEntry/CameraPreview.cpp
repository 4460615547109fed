#include "PelmoraApp/AccountEntry/CameraPreview.h"

#include <QPainter>
#include <QPainterPath>
#include <QVideoSink>

namespace pelmora {

CameraPreview::CameraPreview(QVideoSink* sink, double cornerRadius, QWidget* parent)
    : QWidget(parent), sink_(sink), cornerRadius_(cornerRadius) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Frames may come from the capture's thread: they are queued to this one.
  if (sink_) connect(sink_, &QVideoSink::videoFrameChanged, this, &CameraPreview::showFrame);
}

QRectF CameraPreview::aspectFillRect(const QSizeF& pictureSize, const QSizeF& viewSize) {
  if (pictureSize.isEmpty()) return QRectF(QPointF(0, 0), viewSize);
  const QSizeF scaled = pictureSize.scaled(viewSize, Qt::KeepAspectRatioByExpanding);
  return QRectF(QPointF((viewSize.width() - scaled.width()) / 2, (viewSize.height() - scaled.height()) / 2), scaled);
}

void CameraPreview::showFrame(const QVideoFrame& frame) {
  frame_ = frame;
  picture_ = QImage();
  update();
}

void CameraPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  p.setClipPath(clip);
  p.fillRect(rect(), Qt::black);
  if (picture_.isNull() && frame_.isValid()) picture_ = frame_.toImage();
  if (picture_.isNull()) return;
  p.drawImage(aspectFillRect(QSizeF(picture_.size()), QSizeF(size())), picture_);
}

}  // namespace pelmora
