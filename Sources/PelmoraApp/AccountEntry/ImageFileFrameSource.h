#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVideoFrame>

#include "PelmoraApp/AccountEntry/CameraFrameSource.h"

class QVideoSink;

namespace pelmora {

// Pictures from image files in place of a camera: each file in turn, over and
// over, as 32-bit BGRA frames. With PELMORA_CAMERA_IMAGES naming files
// (separated by ':') the scanner uses this source instead of the camera.
class ImageFileFrameSource final : public CameraFrameSource {
  Q_OBJECT

 public:
  static constexpr char kEnvironmentVariable[] = "PELMORA_CAMERA_IMAGES";

  explicit ImageFileFrameSource(QStringList paths, int intervalMs = 100, QObject* parent = nullptr);

  // Reads the files; without one readable picture there is no device.
  Setup configure(QVideoSink* sink) override;
  void startRunning() override;
  void stopRunning() override;

  bool isRunning() const { return timer_.isActive(); }
  // Delivers the next picture into the sink at once (also while stopped).
  void deliverNextFrame();

  // The files PELMORA_CAMERA_IMAGES names; empty when it is not set.
  static QStringList pathsFromEnvironment();
  // A picture as a BGRA video frame of its size.
  static QVideoFrame frameFromImage(const QImage& image);

 private:
  QStringList paths_;
  QList<QVideoFrame> frames_;
  QPointer<QVideoSink> sink_;
  QTimer timer_;
  qsizetype next_ = 0;
};

}  // namespace pelmora
