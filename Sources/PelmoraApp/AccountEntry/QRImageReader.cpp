#include "PelmoraApp/AccountEntry/QRImageReader.h"

#include <QImageReader>
#include <QPainter>

#include <cmath>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "PelmoraApp/Model/L10n.h"

namespace pelmora::QRImageReader {

namespace {

const char* describe(QImageReader::ImageReaderError error) {
  switch (error) {
    case QImageReader::FileNotFoundError: return L10n::key("Het bestand is niet gevonden.");
    case QImageReader::DeviceError: return L10n::key("Het bestand kan niet worden gelezen.");
    case QImageReader::UnsupportedFormatError: return L10n::key("Dit afbeeldingsformaat wordt niet ondersteund.");
    case QImageReader::InvalidDataError:
    case QImageReader::UnknownError: break;
  }
  return L10n::key("De afbeelding is beschadigd of onvolledig.");
}

}  // namespace

QRImageReading read(const QString& path) {
  QImageReader reader(path);
  const QSize size = reader.size();
  const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
  if (pixels > kMaxPixels) {
    const double scale = std::sqrt(double(kMaxPixels) / double(pixels));
    reader.setScaledSize(QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))));
  }
  QImage image;
  if (!reader.read(&image)) return QRImageReading{QString::fromUtf8(describe(reader.error())), {}};
  return QRImageReading{std::nullopt, decode(image)};
}

QStringList decode(const QImage& image) {
  if (image.isNull()) return {};
  QImage flat;
  if (image.hasAlphaChannel()) {
    flat = QImage(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  } else {
    flat = image;
  }
  const QImage luminance = flat.convertToFormat(QImage::Format_Grayscale8);

  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  const ZXing::ImageView view(luminance.constBits(), luminance.width(), luminance.height(), ZXing::ImageFormat::Lum,
                              int(luminance.bytesPerLine()));
  QStringList texts;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (result.isValid()) texts.append(QString::fromStdString(result.text()));
  }
  return texts;
}

}  // namespace pelmora::QRImageReader
