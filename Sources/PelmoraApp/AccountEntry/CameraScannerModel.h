#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <optional>

#include "PelmoraApp/AccountEntry/CameraAccess.h"
#include "PelmoraApp/AccountEntry/CameraFrameAnalyzer.h"
#include "PelmoraApp/AccountEntry/CameraFrameSource.h"
#include "PelmoraApp/AccountEntry/CameraQRDetector.h"
#include "VostrandCore/Foundation/Clock.h"

namespace pelmora {

// Drives the camera QR scanner of one presentation of the scanner sheet: asks
// for camera access, sets the frame source up, analyses frames on its own
// analysis thread and hands the text of the first QR code found to its caller
// on the main thread. Everything but the analysis runs on the main thread; the
// analysis holds the model weakly and does nothing once it is gone.
class CameraScannerModel : public QObject {
  Q_OBJECT

 public:
  // The texts of `message` and `guidance`: Dutch sentences that are their own
  // localisation keys.
  static const char* const kStarting;
  static const char* const kAccessDenied;
  static const char* const kUnavailable;
  static const char* const kNoCamera;
  static const char* const kCannotStart;
  static const char* const kAdjustingExposure;
  static const char* const kLowerBrightness;
  // The name of the analysis thread.
  static constexpr char kAnalysisThreadName[] = "org.pelmora.Pelmora.camera";

  CameraScannerModel(std::unique_ptr<CameraAccess> access, std::unique_ptr<CameraFrameSource> source,
                     const vostrand::Clock& clock = vostrand::SystemClock::shared(),
                     std::unique_ptr<CameraQRDetector> detector = std::make_unique<ZXingQRDetector>(),
                     QObject* parent = nullptr);
  ~CameraScannerModel() override;

  // The system's camera, or the pictures PELMORA_CAMERA_IMAGES names.
  static std::unique_ptr<CameraScannerModel> makeDefault(QObject* parent = nullptr);

  // Status or failure text (a key); while set, the sheet shows it in place of
  // the preview. "Camera wordt gestart…" until the source is set up.
  const std::optional<QString>& message() const { return message_; }
  // Exposure hint (a key) over the running preview.
  const std::optional<QString>& guidance() const { return guidance_; }
  // The frames the preview shows.
  QVideoSink* videoSink() { return &sink_; }
  bool startRequested() const { return startRequested_; }
  bool didConfigure() const { return didConfigure_; }

  // Stores the callback (replacing an earlier one) and starts: access, set-up,
  // frames. `onScan` is called on the main thread, at most once per model.
  void start(std::function<void(const QString& payload)> onScan);
  // Stops the frames and restores the camera's settings; a later access answer
  // is ignored.
  void stop();

 signals:
  void messageChanged();
  void guidanceChanged();

 private:
  struct Analysis;

  void configure();
  void setMessage(std::optional<QString> message);
  void setGuidance(std::optional<CameraGuidance> guidance);

  std::unique_ptr<CameraAccess> access_;
  QVideoSink sink_;
  std::unique_ptr<CameraFrameSource> source_;
  std::optional<QString> message_;
  std::optional<QString> guidance_;
  bool startRequested_ = false;
  bool didConfigure_ = false;
  std::function<void(const QString&)> onScan_;

  std::shared_ptr<Analysis> analysis_;
  QThread analysisThread_;
  QObject* analysisContext_ = nullptr;  // lives on the analysis thread
  QMetaObject::Connection frames_;
};

}  // namespace pelmora
