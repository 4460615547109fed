#pragma once

#include <QCamera>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QPointF>

#include <memory>
#include <optional>

#include "PelmoraApp/AccountEntry/CameraFrameSource.h"

namespace pelmora {

// The system's default camera through Qt Multimedia. While it runs, exposure
// and focus are automatic and focus is metered at the centre of the picture;
// stopping puts back the modes and the focus point it found, since a V4L2
// device keeps its controls after the scanner has closed it. (Qt exposes no
// exposure point of interest, so that one is left alone.)
class QtCameraFrameSource final : public CameraFrameSource {
  Q_OBJECT

 public:
  explicit QtCameraFrameSource(QObject* parent = nullptr);
  ~QtCameraFrameSource() override;

  Setup configure(QVideoSink* sink) override;
  void startRunning() override;
  void stopRunning() override;

  // The format to ask of the camera: the largest picture up to 1280 × 720 at 15
  // frames a second or more, uncompressed before compressed; none to leave the
  // camera's own choice (it offers nothing that small and quick).
  static std::optional<QCameraFormat> preferredFormat(const QList<QCameraFormat>& formats);

 private:
  void configureCamera();
  void restoreCameraSettings();

  // Made on first set-up: it loads the media backend, which takes a moment.
  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QCamera> camera_;
  std::optional<QCamera::ExposureMode> originalExposureMode_;
  std::optional<QCamera::FocusMode> originalFocusMode_;
  std::optional<QPointF> originalFocusPoint_;
};

}  // namespace pelmora
