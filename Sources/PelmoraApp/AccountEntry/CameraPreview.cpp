#include "PelmoraApp/AccountEntry/CameraPreview.h"

#include <QPainter>
#include <QPainterPath>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace pelmora {

namespace {

// Frames already laid out as a 32-bit picture (the image-file source, some
// cameras) are copied as they are; others are converted by Qt Multimedia,
// which takes the GPU on a display (and keeps an OpenGL context for it).
QImage pictureOf(QVideoFrame frame) {
  const auto format = frame.pixelFormat();
  const bool bgra = format == QVideoFrameFormat::Format_BGRA8888 || format == QVideoFrameFormat::Format_BGRX8888 ||
                    format == QVideoFrameFormat::Format_BGRA8888_Premultiplied;
  if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && bgra && frame.map(QVideoFrame::ReadOnly)) {
    // B, G, R, A bytes are the 0xAARRGGBB words of Format_RGB32 (alpha unused).
    QImage picture = QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0),
                            QImage::Format_RGB32)
                         .copy();
    frame.unmap();
    return picture;
  }
  return frame.toImage();
}

}  // namespace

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
  if (picture_.isNull() && frame_.isValid()) picture_ = pictureOf(frame_);
  if (picture_.isNull()) return;
  p.drawImage(aspectFillRect(QSizeF(picture_.size()), QSizeF(size())), picture_);
}

}  // namespace pelmora
