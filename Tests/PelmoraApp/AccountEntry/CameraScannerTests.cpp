/*
 * Tests the camera scanning sheet and its model with scripted camera access and frame sources,
 * real Qt video frames and, in a few tests, the machine's own camera path. CameraScannerModel
 * takes an access object, a frame source and optionally a clock. Start consults the access status,
 * asks for access when it is undetermined, configures the source once and starts it from the event
 * loop; stop halts it. Frames pushed into the model's QVideoSink are analysed, and the first
 * payload reaches the start callback on the main thread. CameraScanner wraps a model in a
 * fixed-width sheet whose message, hint, panel and close button are checked in several languages
 * and both colour schemes.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include <unistd.h>

#include "PelmoraApp/AccountEntry/CameraAccess.h"
#include "PelmoraApp/AccountEntry/CameraScanner.h"
#include "PelmoraApp/AccountEntry/CameraScannerModel.h"
#include "PelmoraApp/AccountEntry/CameraTestFrames.h"
#include "PelmoraApp/AccountEntry/ImageFileFrameSource.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "Support/FakeClock.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestPaths.h"

namespace pelmora {
namespace {

using uitest::waitUntil;

constexpr char kLink[] = "otpauth://totp/Voorbeeld:ada@example.org?secret=JBFHX9CSUMMI2IFV&issuer=Voorbeeld";

// Access whose answers the test gives.
class ScriptedAccess final : public CameraAccess {
 public:
  explicit ScriptedAccess(Status status) : status_(status) {}
  Status status() override { return status_; }
  // Only stores the answer, so the test decides when and from which thread it fires.
  void requestAccess(std::function<void(bool granted)> answer) override { pending = std::move(answer); }

  std::function<void(bool)> pending;

 private:
  Status status_;
};

// A source whose set-up the test decides; the test pushes frames into its sink.
class ScriptedSource final : public CameraFrameSource {
 public:
  explicit ScriptedSource(std::deque<Setup> setups = {}) : setups_(std::move(setups)) {}
  // Returns the queued set-up results in order, and ready once the queue is empty, so the first
  // configures can fail and later ones succeed. The sink is kept so tests can push frames by hand.
  Setup configure(QVideoSink* target) override {
    ++configures;
    sink = target;
    if (setups_.empty()) return Setup::ready;
    const Setup next = setups_.front();
    setups_.pop_front();
    return next;
  }
  void startRunning() override { ++starts; }
  void stopRunning() override { ++stops; }
  // Emits the failed signal, as a capture that breaks down while running would.
  void breakDown() { emit failed(); }

  QVideoSink* sink = nullptr;
  int configures = 0;
  int starts = 0;
  int stops = 0;

 private:
  std::deque<Setup> setups_;
};

// A grey picture (with QR codes) as an image.
QImage greyImage(int width, int height, const std::function<std::uint8_t(int, int)>& grey) {
  QImage image(width, height, QImage::Format_Grayscale8);
  for (int y = 0; y < height; ++y) {
    // Grayscale8 holds one byte per pixel, so indexing the scan line by x writes exactly one
    // pixel.
    for (int x = 0; x < width; ++x) image.scanLine(y)[x] = grey(x, y);
  }
  return image;
}

QImage codeImage(const std::string& text) {
  const std::vector<cameratest::PlacedCode> codes{{cameratest::qrCode(text, 240), 200, 120}};
  return greyImage(640, 480, cameratest::withCodes(codes, 140));
}

// The picture as a video frame in a camera's own YUV format (video range).
QVideoFrame yuvFrame(const QImage& picture, QVideoFrameFormat::PixelFormat format) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  QVideoFrame frame(QVideoFrameFormat(grey.size(), format));
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  // Maps full-range grey to video-range luma: 0 becomes 16 and 255 becomes 16 + 219 = 235.
  const auto luma = [&](int x, int y) { return std::uint8_t(16 + grey.constScanLine(y)[x] * 219 / 255); };
  for (int y = 0; y < grey.height(); ++y) {
    // Rows are addressed by bytesPerLine because a mapped plane may be padded past its visible
    // width.
    uchar* row = frame.bits(0) + y * frame.bytesPerLine(0);
    for (int x = 0; x < grey.width(); ++x) {
      // YUYV interleaves a luma byte and a chroma byte per pixel, and chroma 128 means no colour;
      // the planar format gets only luma in plane 0.
      if (format == QVideoFrameFormat::Format_YUYV) {
        row[2 * x] = luma(x, y);
        row[2 * x + 1] = 128;
      } else {
        row[x] = luma(x, y);
      }
    }
  }
  if (format == QVideoFrameFormat::Format_NV12) {
    // NV12 keeps its chroma in a second plane; filling it with 128 leaves the picture grey.
    std::memset(frame.bits(1), 128, size_t(frame.mappedBytes(1)));
  }
  frame.unmap();
  return frame;
}

class CameraScannerTest : public ::testing::Test {
 protected:
  // One application object serves the whole suite and exists before any widget or sink.
  static void SetUpTestSuite() { uitest::application(); }
  // Texts are checked in Dutch, so every test starts from that language.
  void SetUp() override { Preferences::standard().setLanguage(QStringLiteral("nl")); }

  // A model over scripted parts; the raw pointers stay the test's view of them.
  std::unique_ptr<CameraScannerModel> makeModel(CameraAccess::Status status, std::deque<CameraFrameSource::Setup> setups = {}) {
    // Ownership moves into the model. The raw pointers stay usable only while that model lives,
    // and each call replaces them.
    auto accessOwned = std::make_unique<ScriptedAccess>(status);
    auto sourceOwned = std::make_unique<ScriptedSource>(std::move(setups));
    access = accessOwned.get();
    source = sourceOwned.get();
    return std::make_unique<CameraScannerModel>(std::move(accessOwned), std::move(sourceOwned), clock);
  }

  // Pushes frames into the model's sink, a second apart on the model's clock,
  // until `done` holds; how many it took. The sink announces only a frame that
  // differs from its current one, so an empty frame goes between two copies:
  // a copy that arrived while the analysis was busy is then offered again.
  template <typename Done>
  int feed(CameraScannerModel& model, const QVideoFrame& frame, Done done, int limit = 40) {
    for (int i = 1; i <= limit; ++i) {
      // Each copy arrives a full second after the last on the model's clock, well past the quarter
      // second the analyser needs between analysed frames.
      clock.advance(1);
      model.videoSink()->setVideoFrame(QVideoFrame());
      model.videoSink()->setVideoFrame(frame);
      // Waits up to 150 ms for the analysis before offering the frame again; gives -1 if limit
      // attempts are not enough.
      if (waitUntil(done, 150)) return i;
    }
    return -1;
  }

  testing::FakeClock clock;
  ScriptedAccess* access = nullptr;
  ScriptedSource* source = nullptr;
};

// ---------------------------------------------------------------- the model

TEST_F(CameraScannerTest, TheAccessStatusDecidesWhatStartDoes) {
  struct Case {
    CameraAccess::Status status;
    std::optional<QString> message;
    int configures;
  };
  const Case cases[] = {
      {CameraAccess::Status::denied, CameraScannerModel::kAccessDenied, 0},
      {CameraAccess::Status::restricted, CameraScannerModel::kAccessDenied, 0},
      {CameraAccess::Status::other, CameraScannerModel::kUnavailable, 0},
      {CameraAccess::Status::notDetermined, CameraScannerModel::kStarting, 0},
      {CameraAccess::Status::authorized, std::nullopt, 1},
  };
  // Denied and restricted share one text, and an unknown status shows unavailable. notDetermined
  // keeps the starting text while it waits for an answer. Only authorized configures the source
  // and, once the event loop runs, starts it.
  for (const Case& c : cases) {
    auto model = makeModel(c.status);
    EXPECT_EQ(model->message(), std::optional<QString>(CameraScannerModel::kStarting));
    model->start([](const QString&) {});
    // The source is started from the event loop, so pending events are processed before counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->message(), c.message) << int(c.status);
    EXPECT_EQ(source->configures, c.configures) << int(c.status);
    EXPECT_EQ(source->starts, c.configures) << "the source runs exactly when it was set up";
    EXPECT_EQ(model->didConfigure(), c.configures == 1);
  }
}

TEST_F(CameraScannerTest, TheAccessAnswerComesFromAnyThreadAndCountsOnlyWhileStarted) {
  struct Case {
    bool granted;
    bool stopFirst;
    std::optional<QString> message;
    int configures;
  };
  const Case cases[] = {
      {true, false, std::nullopt, 1},
      {false, false, CameraScannerModel::kAccessDenied, 0},
      {true, true, CameraScannerModel::kStarting, 0},  // answered after the sheet went away
      {false, true, CameraScannerModel::kStarting, 0},
  };
  for (const Case& c : cases) {
    auto model = makeModel(CameraAccess::Status::notDetermined);
    model->start([](const QString&) {});
    ASSERT_TRUE(access->pending);
    // A stop before the answer makes the model ignore it: the message stays at starting and
    // nothing is configured.
    if (c.stopFirst) model->stop();
    // The thread is joined, so the answer has fully returned before the checks, yet its effect
    // still waits for the main thread.
    std::thread([answer = access->pending, granted = c.granted] { answer(granted); }).join();
    EXPECT_EQ(model->message(), std::optional<QString>(CameraScannerModel::kStarting)) << "not before the main thread runs";
    QCoreApplication::processEvents();
    // A second pass also runs work queued while handling the answer.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->message(), c.message) << c.granted << c.stopFirst;
    EXPECT_EQ(source->configures, c.configures) << c.granted << c.stopFirst;
  }

  // An answer that arrives after the model is gone does nothing.
  auto model = makeModel(CameraAccess::Status::notDetermined);
  model->start([](const QString&) {});
  const auto answer = access->pending;
  // The stored answer outlives the model, and calling it afterwards must not reach the destroyed
  // model.
  model.reset();
  answer(true);
  QCoreApplication::processEvents();
}

TEST_F(CameraScannerTest, AFailedSetUpShowsItsTextAndIsTriedAfreshOnTheNextStart) {
  using Setup = CameraFrameSource::Setup;
  // The first two configures fail with noDevice and then cannotStart; the third finds the queue
  // empty and gets ready.
  auto model = makeModel(CameraAccess::Status::authorized, {Setup::noDevice, Setup::cannotStart});
  model->start([](const QString&) {});
  EXPECT_EQ(model->message(), std::optional<QString>(CameraScannerModel::kNoCamera));
  model->stop();
  model->start([](const QString&) {});
  EXPECT_EQ(model->message(), std::optional<QString>(CameraScannerModel::kCannotStart));
  model->stop();
  model->start([](const QString&) {});
  // A successful set-up clears the message at once, while starting the source waits for the event
  // loop.
  EXPECT_EQ(model->message(), std::nullopt);
  EXPECT_EQ(source->configures, 3);
  QCoreApplication::processEvents();
  EXPECT_EQ(source->starts, 1);

  // Configured once, never again: a second start only replaces the callback.
  model->stop();
  model->start([](const QString&) {});
  QCoreApplication::processEvents();
  EXPECT_EQ(source->configures, 3);
  EXPECT_EQ(source->starts, 1);

  // A capture that breaks down while running says so.
  source->breakDown();
  EXPECT_EQ(model->message(), std::optional<QString>(CameraScannerModel::kCannotStart));
}

TEST_F(CameraScannerTest, StoppingBeforeTheSourceRunsKeepsItStopped) {
  auto model = makeModel(CameraAccess::Status::authorized);
  model->start([](const QString&) {});
  // The stop comes before the queued start is processed, so the source must never be started.
  model->stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(source->starts, 0);
  EXPECT_GE(source->stops, 1);
  EXPECT_FALSE(model->startRequested());

  // Stopping a model that never configured restores nothing and fails nothing.
  auto idle = makeModel(CameraAccess::Status::notDetermined);
  idle->stop();
  EXPECT_FALSE(idle->startRequested());
}

// ---------------------------------------------------------------- frames through the video sink

TEST_F(CameraScannerTest, AQRPictureFromAFileIsDecodedOnceOnTheMainThread) {
  // The picture goes through a temporary PNG, so the whole file-to-sink path is exercised.
  testing::TemporaryDirectory directory;
  const QString path = QString::fromStdString((directory.path() / "code.png").string());
  ASSERT_TRUE(codeImage(kLink).save(path));

  auto fileSource = std::make_unique<ImageFileFrameSource>(QStringList{path}, 20);
  ImageFileFrameSource* files = fileSource.get();
  CameraScannerModel model(std::make_unique<GrantedCameraAccess>(), std::move(fileSource));
  QStringList payloads;
  std::atomic<bool> offMain = false;
  model.start([&](const QString& payload) {
    // Records whether the callback ever runs off the application's main thread.
    if (QThread::currentThread() != qApp->thread()) offMain = true;
    payloads << payload;
  });
  EXPECT_EQ(model.message(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !payloads.isEmpty(); }, 5000)) << "no payload from the picture";
  // The pictures keep coming while the sheet is open; none is decoded again.
  ASSERT_TRUE(files->isRunning());
  for (int i = 0; i < 5; ++i) files->deliverNextFrame();
  // A condition that never holds makes waitUntil just pump events for 600 ms, time for the extra
  // frames to be analysed if they were going to be.
  waitUntil([] { return false; }, 600);
  EXPECT_EQ(payloads, QStringList{QString::fromUtf8(kLink)});
  EXPECT_FALSE(offMain);

  model.stop();
  EXPECT_FALSE(files->isRunning());
}

TEST_F(CameraScannerTest, CameraFormatsAreReadInPlaceOrConverted) {
  const QImage picture = codeImage(kLink);
  // Each frame gets a fresh model, since a model analyses nothing after its first payload.
  const QVideoFrame frames[] = {
      ImageFileFrameSource::frameFromImage(picture),
      yuvFrame(picture, QVideoFrameFormat::Format_NV12),  // luma read in place
      yuvFrame(picture, QVideoFrameFormat::Format_YUYV),  // converted to ARGB first
  };
  for (const QVideoFrame& frame : frames) {
    auto model = makeModel(CameraAccess::Status::authorized);
    QStringList payloads;
    model->start([&](const QString& payload) { payloads << payload; });
    EXPECT_GT(feed(*model, frame, [&] { return !payloads.isEmpty(); }), 0) << int(frame.pixelFormat());
    EXPECT_EQ(payloads, QStringList{QString::fromUtf8(kLink)}) << int(frame.pixelFormat());
  }
}

TEST_F(CameraScannerTest, GlareReachesTheGuidanceAndAFailureHidesIt) {
  auto model = makeModel(CameraAccess::Status::authorized);
  CameraScanner sheet(std::move(model), [](const QString&) {}, QStringLiteral("nl"));
  uitest::MotionOff motion;
  sheet.show();
  ASSERT_EQ(sheet.shownMessage(), QString());
  // Grey 252 is above the bright threshold of 245 everywhere, so the whole centre glares and the
  // adjusting-exposure hint appears.
  const QVideoFrame white = ImageFileFrameSource::frameFromImage(greyImage(640, 480, [](int, int) { return 252; }));
  ASSERT_GT(feed(sheet.model(), white, [&] { return sheet.model().guidance().has_value(); }), 0);
  EXPECT_EQ(sheet.shownHint(), QStringLiteral("Belichting wordt aangepast…"));

  const QVideoFrame normal = ImageFileFrameSource::frameFromImage(greyImage(640, 480, [](int, int) { return 120; }));
  // A normal frame clears the guidance and white brings it back, so the hint is showing when the
  // failure comes.
  ASSERT_GT(feed(sheet.model(), normal, [&] { return !sheet.model().guidance().has_value(); }), 0);
  ASSERT_GT(feed(sheet.model(), white, [&] { return sheet.model().guidance().has_value(); }), 0);

  // The capture failure must replace the visible hint with the cannot-start message.
  source->breakDown();
  EXPECT_EQ(sheet.shownMessage(), QString::fromUtf8(CameraScannerModel::kCannotStart));
  EXPECT_EQ(sheet.shownHint(), QString()) << "no hint while a message shows";
}

// ---------------------------------------------------------------- the sheet

void saveShot(QWidget& widget, const std::string& name) {
  const QImage image = widget.grab().toImage();
  // Saved in the artifacts directory so the screenshots can be inspected after a run.
  EXPECT_TRUE(image.save(QString::fromStdString((testing::artifactsDir() / (name + ".png")).string())));
}

TEST_F(CameraScannerTest, WithoutACameraTheSheetSaysSoInEachScheme) {
  uitest::MotionOff motion;
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    QStringList payloads;
    // The sheet as the editor makes it: this machine's real camera access and capture.
    CameraScanner sheet([&](const QString& payload) { payloads << payload; }, QStringLiteral("nl"));
    Theme::setSchemeOverride(&sheet, scheme);
    sheet.show();
    // The real access may take time, so the test waits until the model leaves its starting state.
    ASSERT_TRUE(waitUntil([&] { return sheet.model().message() != std::optional<QString>(CameraScannerModel::kStarting); },
                          5000));
    ASSERT_EQ(sheet.model().message(), std::optional<QString>(CameraScannerModel::kNoCamera))
        << "this machine has no camera";
    EXPECT_EQ(sheet.shownMessage(), QStringLiteral("Geen camera gevonden. Kies een QR-afbeelding om door te gaan."));
    EXPECT_EQ(sheet.width(), CameraScanner::kWidth);
    // The panel spans the sheet minus the padding on both sides, at the fixed panel height.
    EXPECT_EQ(sheet.cameraPanel()->size(), QSize(CameraScanner::kWidth - 2 * CameraScanner::kPadding,
                                                  CameraScanner::kPanelHeight));

    const QImage shot = sheet.grab().toImage();
    saveShot(sheet, scheme == ColorScheme::light ? "camera-scanner-no-camera-light" : "camera-scanner-no-camera-dark");
    const ThemeColors colors = ThemeColors::of(scheme);
    const QRect panel(sheet.cameraPanel()->mapTo(&sheet, QPoint(0, 0)), sheet.cameraPanel()->size());
    // The status fills the panel on the panel colour: no black preview, no white viewfinder.
    EXPECT_LE(uitest::distance(shot.pixelColor(panel.left() + 20, panel.top() + 20), colors.surface), 2);
    // A point 96 px left of centre, where the viewfinder line would fall, must also match the
    // surface colour within 2.
    EXPECT_LE(uitest::distance(shot.pixelColor(panel.center().x() - 96, panel.top() + 60), colors.surface), 2);
    EXPECT_LE(uitest::closestIn(shot, panel.adjusted(30, 100, -30, -100), colors.text), 40) << "the text is drawn";
    // Two pixels in from the panel edge, no pixel may come within 20 of black in the light scheme;
    // the dark scheme only requires that nothing is exactly black.
    EXPECT_GT(uitest::closestIn(shot, panel.adjusted(2, 2, -2, -2), QColor(0, 0, 0)),
              scheme == ColorScheme::light ? 20 : 0);
    EXPECT_TRUE(payloads.isEmpty());
  }
}

TEST_F(CameraScannerTest, ThePreviewFillsThePanelUnderTheViewfinderAndHint) {
  uitest::MotionOff motion;
  // English for the hint text; SetUp restores Dutch before the next test even if this one stops
  // early.
  Preferences::standard().setLanguage(QStringLiteral("en"));
  testing::TemporaryDirectory directory;
  // A wide, bright picture without a code: the hint appears, nothing is scanned.
  const QImage picture = greyImage(1280, 720, [](int x, int y) { return std::uint8_t(x < 700 ? 252 : 90 + (y % 40)); });
  const QString path = QString::fromStdString((directory.path() / "glare.png").string());
  ASSERT_TRUE(picture.save(path));
  CameraScanner sheet(std::make_unique<CameraScannerModel>(std::make_unique<GrantedCameraAccess>(),
                                                           std::make_unique<ImageFileFrameSource>(QStringList{path}, 30)),
                      [](const QString&) {}, QStringLiteral("en"));
  Theme::setSchemeOverride(&sheet, ColorScheme::dark);
  sheet.show();
  ASSERT_TRUE(waitUntil([&] { return sheet.model().guidance().has_value(); }, 5000));
  QCoreApplication::processEvents();
  const QImage shot = sheet.grab().toImage();
  saveShot(sheet, "camera-scanner-hint-dark");
  EXPECT_EQ(sheet.shownHint(), QStringLiteral("Adjusting exposure…"));

  const QRect panel(sheet.cameraPanel()->mapTo(&sheet, QPoint(0, 0)), sheet.cameraPanel()->size());
  // The 16:9 picture covers the whole panel, cropped at the sides: bright at the left edge.
  EXPECT_GT(shot.pixelColor(panel.left() + 4, panel.center().y()).lightness(), 230);
  EXPECT_LT(shot.pixelColor(panel.right() - 4, panel.center().y()).lightness(), 140);
  // The viewfinder: a white line 96 points left of the centre.
  EXPECT_LE(uitest::closestIn(shot, QRect(panel.center().x() - 98, panel.center().y() - 20, 4, 40),
                              QColor(255, 255, 255)),
            50);
  // The hint's translucent black capsule near the bottom, over the bright picture.
  EXPECT_LT(shot.pixelColor(panel.center().x() - 60, panel.bottom() - 11 - 3).lightness(), 110);
  Preferences::standard().setLanguage(QStringLiteral("nl"));
}

TEST_F(CameraScannerTest, TheCloseButtonClosesTheSheetAndStopsTheCamera) {
  auto model = makeModel(CameraAccess::Status::authorized);
  CameraScanner sheet(std::move(model), [](const QString&) {}, QStringLiteral("de"));
  sheet.show();
  ASSERT_TRUE(sheet.model().startRequested());
  // Clicking hides the sheet and withdraws the start request, and the source must have been
  // stopped at least once.
  sheet.closeButton()->click();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_FALSE(sheet.model().startRequested());
  EXPECT_GE(source->stops, 1);
}

TEST_F(CameraScannerTest, TheSheetKeepsItsWidthInEveryLanguage) {
  for (const char* const language : {"nl", "en", "fr", "de", "es"}) {
    const QString code = QString::fromLatin1(language);
    auto model = makeModel(CameraAccess::Status::notDetermined);
    CameraScanner sheet(std::move(model), [](const QString&) {}, code);
    sheet.adjustSize();
    EXPECT_EQ(sheet.width(), CameraScanner::kWidth) << code.toStdString();
    const QRect button(sheet.closeButton()->mapTo(&sheet, QPoint(0, 0)), sheet.closeButton()->size());
    // Whatever the length of a language's texts, the close button must stay inside the padding.
    EXPECT_LE(button.right(), CameraScanner::kWidth - CameraScanner::kPadding) << code.toStdString();
  }
}

TEST(VideoDeviceAccess, RefusesOnlyWhenEveryVideoNodeRefusesTheUser) {
  testing::TemporaryDirectory directory;
  const QString dir = QString::fromStdString(directory.path().string());
  // With no node present the probe grants access. A video node nobody may open makes it refuse, a
  // name that is not a video node is ignored, and one readable node brings access back.
  EXPECT_TRUE(VideoDeviceAccess::probe(dir)) << "no node: nothing refuses";
  const auto touch = [&](const char* name, QFile::Permissions permissions) {
    QFile file(dir + u'/' + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    file.setPermissions(permissions);
  };
  touch("video0", {});
  touch("videostream", QFile::ReadOwner | QFile::WriteOwner);  // not a video node
  // Root can open files regardless of permission bits, so the refusal cannot be observed.
  if (geteuid() == 0) GTEST_SKIP() << "root opens every node";
  EXPECT_FALSE(VideoDeviceAccess::probe(dir));
  touch("video1", QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_TRUE(VideoDeviceAccess::probe(dir));
}

}  // namespace
}  // namespace pelmora
