/*
 * Runs one scanning session: camera access, frame-source set-up, and frame analysis on a dedicated
 * thread, with results reported back on the main thread. The sink's frames are taken on the
 * emitting thread, dropped when invalid or while a frame is still pending, and otherwise queued to
 * a context object on the analysis thread. There, the analyzer admits frames by time and analyses
 * them. The analyzer's guidance and payload callbacks post to the main thread through a QPointer,
 * so they do nothing once the model is gone. start must come first; configure runs at most once
 * per model, and stop cancels pending access answers and the deferred source start.
 */
#include "PelmoraApp/AccountEntry/CameraScannerModel.h"

#include <QPointer>
#include <QTimer>
#include <QVideoFrame>

#include <atomic>

#include "PelmoraApp/AccountEntry/CameraFrameImage.h"
#include "PelmoraApp/AccountEntry/ImageFileFrameSource.h"
#include "PelmoraApp/AccountEntry/QtCameraFrameSource.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/MainThread.h"

namespace pelmora {

// These are the untranslated keys; the sheet translates message() and guidance() when it shows
// them.
const char* const CameraScannerModel::kStarting = L10n::key("Camera wordt gestart…");
const char* const CameraScannerModel::kAccessDenied =
    L10n::key("Cameratoegang is uitgeschakeld. Geef Pelmora toegang in de macOS-instellingen.");
const char* const CameraScannerModel::kUnavailable = L10n::key("De camera is niet beschikbaar.");
const char* const CameraScannerModel::kNoCamera =
    L10n::key("Geen camera gevonden. Kies een QR-afbeelding om door te gaan.");
const char* const CameraScannerModel::kCannotStart = L10n::key("De camera kan niet worden gestart.");
const char* const CameraScannerModel::kAdjustingExposure = L10n::key("Belichting wordt aangepast…");
const char* const CameraScannerModel::kLowerBrightness =
    L10n::key("Verlaag de schermhelderheid of kantel je telefoon iets.");

// The analysis thread's part: shared by the frame connection and the queued
// jobs, so that it outlives whichever of them ends last.
struct CameraScannerModel::Analysis {
  // Held through a shared_ptr by the model, the frame connection's lambda and every queued job, so
  // it stays alive until the last of them finishes.
  Analysis(const vostrand::Clock& clock, std::unique_ptr<CameraQRDetector> detector)
      : clock(clock), detector(std::move(detector)) {}

  // Runs on the analysis thread. A frame the analyzer does not admit for the current time is not
  // converted or analysed.
  void run(const QVideoFrame& frame) {
    const double now = clock.uptime();
    if (analyzer->admit(now)) {
      const CameraFrameImage image(frame);
      analyzer->analyze(image.view(), now);
    }
    // Cleared on both paths, so the next frame from the sink can be queued.
    busy.store(false);
  }

  const vostrand::Clock& clock;
  std::unique_ptr<CameraQRDetector> detector;
  // Emplaced in the model constructor after detector is stored here, so the analyzer is built from
  // this struct's own detector.
  std::optional<CameraFrameAnalyzer> analyzer;
  // Set while a frame waits for or undergoes analysis; frames arriving then are late and dropped.
  std::atomic<bool> busy{false};
};

CameraScannerModel::CameraScannerModel(std::unique_ptr<CameraAccess> access, std::unique_ptr<CameraFrameSource> source,
                                       const vostrand::Clock& clock, std::unique_ptr<CameraQRDetector> detector,
                                       QObject* parent)
    : QObject(parent),
      access_(std::move(access)),
      source_(std::move(source)),
      message_(QString::fromUtf8(kStarting)),
      analysis_(std::make_shared<Analysis>(clock, std::move(detector))) {
  // The callbacks run on the analysis thread and only post work. The QPointer check happens on the
  // main thread, so a model deleted in the meantime is never touched.
  const QPointer<CameraScannerModel> self(this);
  analysis_->analyzer.emplace(
      *analysis_->detector,
      CameraFrameAnalyzer::Callbacks{
          [self](std::optional<CameraGuidance> guidance) {
            MainThread::post([self, guidance] {
              if (self) self->setGuidance(guidance);
            });
          },
          [self](const std::string& payload) {
            // The payload is converted to a QString before posting, so the posted job does not
            // depend on the analyzer's string.
            MainThread::post([self, text = QString::fromStdString(payload)] {
              if (self && self->onScan_) self->onScan_(text);
            });
          }});

  analysisThread_.setObjectName(QString::fromLatin1(kAnalysisThreadName));
  analysisContext_ = new QObject();
  analysisContext_->moveToThread(&analysisThread_);
  analysisThread_.start();

  // Frames may arrive on the capture's own thread; they are handed to the
  // analysis thread one at a time.
  QObject* context = analysisContext_;
  // DirectConnection runs the lambda on whichever thread emits the frame; the context object only
  // bounds the connection's lifetime. exchange(true) returns the previous flag. If frame A is
  // queued and frame B arrives before A's run ends, B sees true and is dropped.
  frames_ = connect(
      &sink_, &QVideoSink::videoFrameChanged, context,
      [analysis = analysis_, context](const QVideoFrame& frame) {
        if (!frame.isValid() || analysis->busy.exchange(true)) return;
        QMetaObject::invokeMethod(context, [analysis, frame] { analysis->run(frame); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);

  // A failure reported before set-up is ignored, since configure() sets its own message for set-up
  // results.
  connect(source_.get(), &CameraFrameSource::failed, this, [this] {
    if (didConfigure_) setMessage(QString::fromUtf8(kCannotStart));
  });
}

// The order matters. The source stops first and the connection is cut so no new frames are queued.
// quit and wait then let the thread end before its context object is deleted.
CameraScannerModel::~CameraScannerModel() {
  source_->stopRunning();
  disconnect(frames_);
  analysisThread_.quit();
  analysisThread_.wait();
  delete analysisContext_;
}

std::unique_ptr<CameraScannerModel> CameraScannerModel::makeDefault(QObject* parent) {
  const QStringList images = ImageFileFrameSource::pathsFromEnvironment();
  if (!images.isEmpty()) {
    return std::make_unique<CameraScannerModel>(std::make_unique<GrantedCameraAccess>(),
                                                std::make_unique<ImageFileFrameSource>(images),
                                                vostrand::SystemClock::shared(), std::make_unique<ZXingQRDetector>(),
                                                parent);
  }
  return std::make_unique<CameraScannerModel>(std::make_unique<VideoDeviceAccess>(),
                                              std::make_unique<QtCameraFrameSource>(),
                                              vostrand::SystemClock::shared(), std::make_unique<ZXingQRDetector>(),
                                              parent);
}

void CameraScannerModel::start(std::function<void(const QString& payload)> onScan) {
  onScan_ = std::move(onScan);
  startRequested_ = true;
  switch (access_->status()) {
    case CameraAccess::Status::restricted:
    case CameraAccess::Status::denied:
      setMessage(QString::fromUtf8(kAccessDenied));
      return;
    // The access answer may arrive on another thread, so it is posted to the main thread. It is
    // ignored if the model is gone or stop() was called in the meantime.
    case CameraAccess::Status::notDetermined: {
      const QPointer<CameraScannerModel> self(this);
      access_->requestAccess([self](bool granted) {
        MainThread::post([self, granted] {
          if (!self || !self->startRequested_) return;
          if (granted) {
            self->configure();
          } else {
            self->setMessage(QString::fromUtf8(kAccessDenied));
          }
        });
      });
      return;
    }
    case CameraAccess::Status::authorized:
      configure();
      return;
    case CameraAccess::Status::other:
      setMessage(QString::fromUtf8(kUnavailable));
      return;
  }
}

void CameraScannerModel::configure() {
  // Guards against running before start, after stop, or a second time once set-up succeeded.
  if (!startRequested_ || didConfigure_) return;
  switch (source_->configure(&sink_)) {
    case CameraFrameSource::Setup::noDevice:
      setMessage(QString::fromUtf8(kNoCamera));
      return;
    case CameraFrameSource::Setup::cannotStart:
      setMessage(QString::fromUtf8(kCannotStart));
      return;
    case CameraFrameSource::Setup::ready:
      break;
  }
  didConfigure_ = true;
  setMessage(std::nullopt);
  // Started in a later turn of the event loop, so the sheet paints first; not
  // at all when the sheet went away in between.
  QTimer::singleShot(0, this, [this] {
    if (startRequested_) source_->startRunning();
  });
}

// Clearing startRequested_ makes a later access answer, and the deferred startRunning in
// configure, do nothing.
void CameraScannerModel::stop() {
  startRequested_ = false;
  source_->stopRunning();
}

void CameraScannerModel::setMessage(std::optional<QString> message) {
  // Equal values emit nothing, so the overlay repaints only on a real change.
  if (message == message_) return;
  message_ = std::move(message);
  emit messageChanged();
}

void CameraScannerModel::setGuidance(std::optional<CameraGuidance> guidance) {
  std::optional<QString> text;
  if (guidance) {
    // Each guidance case maps to its key; no guidance clears the hint.
    text = QString::fromUtf8(*guidance == CameraGuidance::adjustingExposure ? kAdjustingExposure : kLowerBrightness);
  }
  if (text == guidance_) return;
  guidance_ = std::move(text);
  emit guidanceChanged();
}

}  // namespace pelmora
