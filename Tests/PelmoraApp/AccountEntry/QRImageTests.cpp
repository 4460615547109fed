// QR codes read from image files: PNGs made here with qrencode, alone, side by
// side, on a transparent background, in a larger photo, and files that are no
// usable image; and what the editor's intake makes of them.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/AccountEditorState.h"
#include "PelmoraApp/AccountEntry/CameraQRDetector.h"
#include "PelmoraApp/AccountEntry/QRImageReader.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/MigrationLinks.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::testing {
namespace {

constexpr char kLink[] = "otpauth://totp/Bank:me?secret=JBSWY3DPEHPK3PXP&issuer=Bank";
constexpr char kOtherLink[] = "otpauth://totp/Mail:you?secret=GEZDGNBVGY3TQOJQ";

// An image's codes come in no particular order.
QStringList sorted(QStringList payloads) {
  payloads.sort();
  return payloads;
}

class QRImageTest : public ::testing::Test, protected ModelDoubles {
 protected:
  void SetUp() override {
    preferences->setLanguage("nl");
    model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
  }

  QString path(const std::string& name) const { return QString::fromStdString((directory.path() / name).string()); }

  // A QR code of `text` made by qrencode; `extra` are further options.
  QString encode(const std::string& name, const std::string& text, QStringList extra = {}) {
    const QString file = path(name);
    QProcess qrencode;
    qrencode.start("qrencode", QStringList{"-o", file, "-s", "6", "-m", "4"} + extra + QStringList{QString::fromStdString(text)});
    EXPECT_TRUE(qrencode.waitForFinished(10000));
    EXPECT_EQ(qrencode.exitCode(), 0) << qrencode.readAllStandardError().toStdString();
    return file;
  }

  // A QR code of raw bytes in byte mode (qrencode -8 reads them from its input).
  QString encodeBytes(const std::string& name, const QByteArray& bytes) {
    const QString file = path(name);
    QProcess qrencode;
    qrencode.start("qrencode", QStringList{"-8", "-o", file, "-s", "6", "-m", "4"});
    EXPECT_TRUE(qrencode.waitForStarted(10000));
    qrencode.write(bytes);
    qrencode.closeWriteChannel();
    EXPECT_TRUE(qrencode.waitForFinished(10000));
    EXPECT_EQ(qrencode.exitCode(), 0) << qrencode.readAllStandardError().toStdString();
    return file;
  }

  // The images side by side on white, saved as one PNG.
  QString sideBySide(const std::string& name, const QStringList& parts) {
    std::vector<QImage> images;
    int width = 0;
    int height = 0;
    for (const QString& part : parts) {
      images.emplace_back(part);
      width += images.back().width() + 40;
      height = std::max(height, images.back().height());
    }
    QImage canvas(width, height + 40, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    int x = 20;
    for (const QImage& image : images) {
      painter.drawImage(x, 20, image);
      x += image.width() + 40;
    }
    painter.end();
    const QString file = path(name);
    EXPECT_TRUE(canvas.save(file));
    return file;
  }

  TemporaryDirectory directory;
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
};

TEST_F(QRImageTest, ReadsEveryCodeOfAnImage) {
  const QString one = encode("one.png", kLink);
  const QString other = encode("other.png", kOtherLink);
  const QString transparent = encode("transparent.png", kLink, {"--background=FFFFFF00"});
  const QString both = sideBySide("both.png", {one, other});
  QImage blankImage(300, 200, QImage::Format_RGB32);
  blankImage.fill(Qt::white);
  const QString blank = path("blank.png");
  ASSERT_TRUE(blankImage.save(blank));

  struct Case {
    const char* what;
    QString file;
    QStringList payloads;
  };
  const std::vector<Case> cases{
      {"one link", one, {kLink}},
      // Transparent parts are read as the white they show on screen.
      {"transparent background", transparent, {kLink}},
      {"two links", both, {kLink, kOtherLink}},
      {"no code", blank, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRImageReading reading = QRImageReader::read(c.file);
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(sorted(reading.payloads), sorted(c.payloads));
  }
}

TEST_F(QRImageTest, FilesThatAreNoUsableImageSayWhy) {
  const QString png = encode("code.png", kLink);
  QFile source(png);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  auto write = [&](const std::string& name, const QByteArray& data) {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return file.fileName();
  };
  struct Case {
    const char* what;
    QString file;
    QString error;
  };
  const std::vector<Case> cases{
      {"cut short", write("cut.png", bytes.left(bytes.size() / 2)), "De afbeelding is beschadigd of onvolledig."},
      {"damaged body", write("damaged.png", bytes.left(60) + QByteArray(400, '\x55')),
       "De afbeelding is beschadigd of onvolledig."},
      {"text named .png", write("text.png", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"),
       "Dit afbeeldingsformaat wordt niet ondersteund."},
      {"empty file", write("empty.png", QByteArray()), "Dit afbeeldingsformaat wordt niet ondersteund."},
      {"damaged photo", write("damaged.jpg", QByteArray("\xFF\xD8\xFF\x00", 4) + QByteArray(100, '\0')),
       "De afbeelding is beschadigd of onvolledig."},
      {"a folder", QString::fromStdString(directory.path().string()), "Het bestand kan niet worden gelezen."},
      {"missing", path("missing.png"), "Het bestand is niet gevonden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRImageReading reading = QRImageReader::read(c.file);
    EXPECT_EQ(reading.error, c.error);
    EXPECT_TRUE(reading.payloads.isEmpty());
  }

  // A photo whose end is missing is read as far as it goes (the rest grey).
  QImage photo(png);
  const QString jpeg = path("whole.jpg");
  ASSERT_TRUE(photo.convertToFormat(QImage::Format_RGB32).save(jpeg, "JPG", 90));
  QFile whole(jpeg);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray jpegBytes = whole.readAll();
  EXPECT_EQ(QRImageReader::read(write("start.jpg", jpegBytes.left(4))).error,
            "De afbeelding is beschadigd of onvolledig.");
  for (const qsizetype kept : {jpegBytes.size() / 10, jpegBytes.size() / 2, jpegBytes.size() - 10}) {
    SCOPED_TRACE(kept);
    const QRImageReading reading = QRImageReader::read(write("cut.jpg", jpegBytes.left(kept)));
    EXPECT_FALSE(reading.error) << "what arrived is searched";
  }
}

TEST_F(QRImageTest, FindsACodeInPhotosUpToTheSizeOfLargeCameras) {
  QImage code(encode("small.png", kLink, {"-s", "9"}));
  ASSERT_FALSE(code.isNull());
  struct Case {
    const char* what;
    QSize size;
    double codeScale;
  };
  const std::vector<Case> cases{
      {"grainy 6 megapixels", {3000, 2000}, 1.0},
      // Too small for the quick search of a large image: the thorough one finds it.
      {"small code in 6 megapixels", {3000, 2000}, 0.3},
      // Above the pixel limit the photo is read at half its size.
      {"26 megapixels", {6400, 4000}, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QImage photo(c.size, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient shade(0, 0, c.size.width(), c.size.height());
    shade.setColorAt(0, QColor(120, 110, 95));
    shade.setColorAt(1, QColor(190, 180, 170));
    painter.fillRect(photo.rect(), shade);
    QRandomGenerator random(42);
    for (int i = 0; i < 4000; ++i) {
      const int grey = 100 + int(random.bounded(90));
      painter.fillRect(int(random.bounded(c.size.width())), int(random.bounded(c.size.height())), 12, 3,
                       QColor(grey, grey, grey));
    }
    // Off centre and a little turned, as a photo of a screen would be.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(c.size.width() * 0.6, c.size.height() * 0.3);
    painter.rotate(8);
    painter.scale(c.codeScale, c.codeScale);
    painter.drawImage(0, 0, code);
    painter.end();
    const QString file = path("photo.jpg");
    ASSERT_TRUE(photo.save(file, "JPG", 85));
    const QRImageReading reading = QRImageReader::read(file);
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(reading.payloads, QStringList{kLink});
  }
}

// The camera's detector on the picture of a file, as one frame.
std::optional<std::string> cameraReads(const QString& file) {
  const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
  const CameraFrameView frame{image.width(), image.height(), CameraPixelLayout::bgra, image.constBits(),
                              image.bytesPerLine()};
  return ZXingQRDetector().detect(frame);
}

// A code that carries bytes, not text, is no code for the editor, from a file
// as from the camera: it neither shows beside a link as an unsupported key nor
// makes an image of its own read as one.
TEST_F(QRImageTest, ImageAndCameraSkipCodesOfBinaryContentAlike) {
  static const char raw[] = "\x00\x01\x02\xFE\xFF\x1B binary \x7F\x10";
  const QByteArray bytes(raw, sizeof raw - 1);
  const std::string page1 = migrationLink({{"Dienst", "een", migrationSecret(1)}}, 2, 0, 9);
  const std::string page2 = migrationLink({{"Dienst", "twee", migrationSecret(2)}}, 2, 1, 9);
  const QString binary = encodeBytes("binary.png", bytes);
  const QString link = encode("link.png", kLink);

  struct Case {
    const char* what;
    QString file;
    QStringList payloads;             // what the image path finds, in any order
    std::optional<QString> warning;   // what the intake then says
    int pages;                        // export pages it collected
    bool linkRecognised;
  };
  const std::vector<Case> cases{
      {"binary beside a link", sideBySide("binary-link.png", {binary, link}), {kLink}, std::nullopt, 0, true},
      {"binary only", binary, {}, QString("In deze afbeelding is geen QR-code gevonden."), 0, false},
      {"two pages of one export",
       sideBySide("pages.png", {encode("p1.png", page1), encode("p2.png", page2)}),
       {QString::fromStdString(page1), QString::fromStdString(page2)},
       std::nullopt,
       2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRImageReading reading = QRImageReader::read(c.file);
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(sorted(reading.payloads), sorted(c.payloads));

    AccountEditorState state(*model, std::nullopt);
    state.importQR(c.file);
    EXPECT_EQ(state.qrWarning(), c.warning);
    EXPECT_EQ(state.migration().pageCount(), c.pages);
    EXPECT_EQ(state.parsedLink().has_value(), c.linkRecognised);

    // The camera hands on the first text it sees, by the same rule.
    const std::optional<std::string> seen = cameraReads(c.file);
    if (c.payloads.isEmpty()) {
      EXPECT_EQ(seen, std::nullopt);
    } else {
      ASSERT_TRUE(seen);
      EXPECT_TRUE(c.payloads.contains(QString::fromStdString(*seen))) << *seen;
    }
  }
}

TEST_F(QRImageTest, TheIntakeTakesEachCodeOfThePickedImage) {
  const std::string page1 = migrationLink({{"Dienst", "een", migrationSecret(1)}}, 3, 0, 5);
  const std::string page2 = migrationLink({{"Dienst", "twee", migrationSecret(2)}}, 3, 1, 5);
  const QString pages = sideBySide("pages.png", {encode("p1.png", page1), encode("p2.png", page2)});
  const QString link = encode("link.png", kLink);
  const QString blank = path("blank.png");
  QImage white(200, 200, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(blank));

  {
    SCOPED_TRACE("two pages of one export are collected at once");
    AccountEditorState state(*model, std::nullopt);
    state.importQR(pages);
    EXPECT_FALSE(state.qrWarning());
    EXPECT_EQ(state.migration().pageCount(), 2);
    EXPECT_EQ(state.migration().accounts().size(), 2u);
    // A link in a later image is refused while the export is held.
    state.importQR(link);
    EXPECT_EQ(state.qrWarning(), "Scan de volgende Google-QR uit dezelfde export, of kies ‘Opnieuw beginnen’.");
    EXPECT_FALSE(state.parsedLink());
  }
  {
    SCOPED_TRACE("a link");
    AccountEditorState state(*model, std::nullopt);
    state.importQR(link);
    EXPECT_FALSE(state.qrWarning());
    ASSERT_TRUE(state.parsedLink());
    EXPECT_EQ(state.parsedLink()->label(), "Bank: me");
  }
  {
    SCOPED_TRACE("no code");
    AccountEditorState state(*model, std::nullopt);
    state.importQR(blank);
    EXPECT_EQ(state.qrWarning(), "In deze afbeelding is geen QR-code gevonden.");
  }
  {
    SCOPED_TRACE("not an image");
    AccountEditorState state(*model, std::nullopt);
    state.importQR(path("nothing-here.png"));
    EXPECT_EQ(state.qrWarning(), L10n::tr("qr.image.read.error", "Het bestand is niet gevonden."));
    EXPECT_EQ(state.qrWarning(), "De afbeelding kan niet worden gelezen: Het bestand is niet gevonden.");
  }
}

}  // namespace
}  // namespace pelmora::testing
