#pragma once

#include <QImage>
#include <QPointer>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

namespace pelmora {

// The live picture of a video sink, filling the view while keeping its aspect
// ratio (the overflow is cropped), clipped to a rounded rectangle. Black until
// the first frame arrives. Takes the size its container gives it.
class CameraPreview : public QWidget {
  Q_OBJECT

 public:
  CameraPreview(QVideoSink* sink, double cornerRadius, QWidget* parent = nullptr);

  // The frame shown last (invalid before the first).
  const QVideoFrame& frame() const { return frame_; }
  // Where a picture of `pictureSize` is drawn in a view of `viewSize`: centred
  // and scaled to cover the whole view.
  static QRectF aspectFillRect(const QSizeF& pictureSize, const QSizeF& viewSize);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showFrame(const QVideoFrame& frame);

  QPointer<QVideoSink> sink_;
  double cornerRadius_;
  QVideoFrame frame_;
  QImage picture_;  // frame_ as an image, made when it is first painted
};

}  // namespace pelmora
