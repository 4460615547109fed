/*
 * Opens the default video input through Qt Multimedia, picks a capture format and sends frames to
 * the sink the caller passes in. configure() must come first: it creates the camera, connects it
 * to a capture session that is reused across calls, and switches exposure and focus to automatic
 * after recording the earlier settings. Before that, startRunning() and stopRunning() do nothing.
 * stopRunning(), which the destructor also calls, restores the recorded settings and then stops
 * the camera.
 */
#include "PelmoraApp/AccountEntry/QtCameraFrameSource.h"

#include <QMediaDevices>
#include <QVideoSink>

namespace pelmora {

QtCameraFrameSource::QtCameraFrameSource(QObject* parent) : CameraFrameSource(parent) {}

QtCameraFrameSource::~QtCameraFrameSource() { stopRunning(); }

std::optional<QCameraFormat> QtCameraFrameSource::preferredFormat(const QList<QCameraFormat>& formats) {
  // QR codes need no more than 720p, and the analysis and preview stay light.
  std::optional<QCameraFormat> best;
  // Areas are computed in 64 bits.
  const auto area = [](const QCameraFormat& f) { return qint64(f.resolution().width()) * f.resolution().height(); };
  const auto compressed = [](const QCameraFormat& f) { return f.pixelFormat() == QVideoFrameFormat::Format_Jpeg; };
  for (const QCameraFormat& format : formats) {
    const QSize size = format.resolution();
    // For example, 1920 × 1080 is too large and 1280 × 720 at 10 frames a second too slow; both
    // are skipped.
    if (size.width() > 1280 || size.height() > 720 || format.maxFrameRate() < 15) continue;
    if (!best) {
      best = format;
      continue;
    }
    // Larger area wins first, then uncompressed over JPEG, then the higher frame rate: 1280 × 720
    // JPEG at 30 loses to 1280 × 720 YUYV at 15.
    if (area(format) != area(*best)) {
      if (area(format) > area(*best)) best = format;
    } else if (compressed(format) != compressed(*best)) {
      if (!compressed(format)) best = format;
    } else if (format.maxFrameRate() > best->maxFrameRate()) {
      best = format;
    }
  }
  return best;
}

CameraFrameSource::Setup QtCameraFrameSource::configure(QVideoSink* sink) {
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) return Setup::noDevice;
  auto camera = std::make_unique<QCamera>(device);
  // An unavailable device counts as none; a camera that reports an error cannot start.
  if (!camera->isAvailable()) return Setup::noDevice;
  if (camera->error() != QCamera::NoError) return Setup::cannotStart;
  // When no format qualifies, the camera keeps its own default.
  if (const auto format = preferredFormat(device.videoFormats())) camera->setCameraFormat(*format);

  if (!session_) session_ = std::make_unique<QMediaCaptureSession>();
  session_->setCamera(camera.get());
  session_->setVideoSink(sink);
  // Any later camera error is passed on as failed().
  connect(camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error) {
    if (error != QCamera::NoError) emit failed();
  });
  // The camera is kept only once it is wired; an earlier return destroys it, and replacing camera_
  // destroys any previous camera.
  camera_ = std::move(camera);
  configureCamera();
  return Setup::ready;
}

void QtCameraFrameSource::configureCamera() {
  QCamera& camera = *camera_;
  // Each earlier setting is recorded only when the automatic mode is supported, so the restore
  // touches only what was changed here.
  if (camera.isExposureModeSupported(QCamera::ExposureAuto)) {
    originalExposureMode_ = camera.exposureMode();
    camera.setExposureMode(QCamera::ExposureAuto);
  }
  if (camera.isFocusModeSupported(QCamera::FocusModeAuto)) {
    originalFocusMode_ = camera.focusMode();
    if (camera.supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint)) {
      originalFocusPoint_ = camera.customFocusPoint();
      camera.setCustomFocusPoint(QPointF(0.5, 0.5));
    }
    camera.setFocusMode(QCamera::FocusModeAuto);
  }
}

void QtCameraFrameSource::startRunning() {
  if (camera_) camera_->start();
}

void QtCameraFrameSource::stopRunning() {
  if (!camera_) return;
  // Put the settings back while the backend still has the device open.
  restoreCameraSettings();
  if (camera_->isActive()) camera_->stop();
}

void QtCameraFrameSource::restoreCameraSettings() {
  QCamera& camera = *camera_;
  // Support is checked again before each earlier setting is written back.
  if (originalExposureMode_ && camera.isExposureModeSupported(*originalExposureMode_)) {
    camera.setExposureMode(*originalExposureMode_);
  }
  if (originalFocusPoint_ && camera.supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint)) {
    camera.setCustomFocusPoint(*originalFocusPoint_);
  }
  if (originalFocusMode_ && camera.isFocusModeSupported(*originalFocusMode_)) {
    camera.setFocusMode(*originalFocusMode_);
  }
}

}  // namespace pelmora
