#include "PelmoraApp/AccountEntry/QRImageReader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "PelmoraApp/AccountEntry/QRCodeTexts.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora::QRImageReader {

namespace {

const char* kDamaged = L10n::key("De afbeelding is beschadigd of onvolledig.");

const char* describe(QImageReader::ImageReaderError error) {
  switch (error) {
    case QImageReader::FileNotFoundError: return L10n::key("Het bestand is niet gevonden.");
    case QImageReader::DeviceError: return L10n::key("Het bestand kan niet worden gelezen.");
    case QImageReader::UnsupportedFormatError: return L10n::key("Dit afbeeldingsformaat wordt niet ondersteund.");
    case QImageReader::InvalidDataError:
    case QImageReader::UnknownError: break;
  }
  return kDamaged;
}

// One byte of luminance per pixel, row after row. The buffer is not cleared
// first: every byte is written once (a 12-megapixel photo is 12 MB).
struct Luminance {
  std::unique_ptr<std::uint8_t[]> pixels;
  int width = 0;
  int height = 0;

  void allocate(int w, int h) {
    width = w;
    height = h;
    pixels.reset(new std::uint8_t[std::size_t(w) * std::size_t(h)]);
  }
  std::uint8_t* row(int y) { return pixels.get() + std::size_t(y) * std::size_t(width); }
};

QStringList detect(const std::uint8_t* pixels, int width, int height, int stride, bool thorough) {
  const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, stride);
  QStringList texts;
  for (const std::string& text : QRCodeTexts::find(view, thorough)) texts.append(QString::fromStdString(text));
  return texts;
}

// A thorough search looks at every row of the image for the corner marks; in a
// large photo that is most of the time spent, and a code that fills a fair part
// of the picture (as when it was photographed on purpose) is found without it.
// So a large image is searched quickly first, and thoroughly only when that
// finds nothing.
QStringList detect(const std::uint8_t* pixels, int width, int height, int stride) {
  if (qint64(width) * height > kQuickSearchPixels) {
    QStringList found = detect(pixels, width, height, stride, false);
    if (!found.isEmpty()) return found;
  }
  return detect(pixels, width, height, stride, true);
}

// ---- JPEG: most photos. libjpeg decodes straight to luminance (the Y
// channel), which skips the colour channels and is several times faster than
// a full colour decode followed by a conversion.

struct JPEGFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1);
}

// A damaged stream is reported by the result; libjpeg's warnings stay quiet.
void jpegQuiet(j_common_ptr) {}

bool isJPEG(const QByteArray& bytes) {
  return bytes.size() > 3 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8 &&
         std::uint8_t(bytes[2]) == 0xFF;
}

// Fills `out`; false when the data cannot be decoded.
bool decodeJPEG(const QByteArray& bytes, Luminance& out) {
  jpeg_decompress_struct info{};
  JPEGFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegFail;
  failure.manager.output_message = jpegQuiet;
  // Nothing with a destructor is made between here and the last libjpeg call:
  // a failure jumps back to this point.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_GRAYSCALE;
  const double pixels = double(info.image_width) * double(info.image_height);
  info.scale_num = 1;
  info.scale_denom = 1;
  while (pixels / double(info.scale_denom * info.scale_denom) > double(kMaxPixels) && info.scale_denom < 8) {
    info.scale_denom *= 2;
  }
  jpeg_start_decompress(&info);
  if (info.output_components != 1) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.allocate(int(info.output_width), int(info.output_height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.row(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// ---- Everything else through Qt's image readers.

// The luminance of an image, transparent parts laid over white (as on screen).
Luminance luminanceOf(const QImage& image) {
  Luminance out;
  out.allocate(image.width(), image.height());
  if (image.format() == QImage::Format_Grayscale8) {
    for (int y = 0; y < out.height; ++y) std::copy_n(image.constScanLine(y), out.width, out.row(y));
    return out;
  }
  // Opaque 32-bit pixels are read as they are; anything else is brought to
  // premultiplied ARGB first (for opaque pixels the two agree).
  const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage rgba = direct ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const bool opaque = image.format() == QImage::Format_RGB32;
  for (int y = 0; y < out.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgba.constScanLine(y));
    std::uint8_t* target = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      const QRgb p = line[x];
      // Premultiplied: over white, each channel gains what the alpha leaves.
      const int white = opaque ? 0 : 255 - qAlpha(p);
      const int r = qRed(p) + white;
      const int g = qGreen(p) + white;
      const int b = qBlue(p) + white;
      target[x] = std::uint8_t((r * 77 + g * 150 + b * 29 + 128) >> 8);
    }
  }
  return out;
}

}  // namespace

QRImageReading read(const QString& path) {
  QFile file(path);
  if (!file.exists()) return QRImageReading{QString::fromUtf8(describe(QImageReader::FileNotFoundError)), {}};
  if (!file.open(QIODevice::ReadOnly)) return QRImageReading{QString::fromUtf8(describe(QImageReader::DeviceError)), {}};
  const QByteArray bytes = file.readAll();
  file.close();

  if (isJPEG(bytes)) {
    Luminance luminance;
    if (!decodeJPEG(bytes, luminance)) return QRImageReading{QString::fromUtf8(kDamaged), {}};
    return QRImageReading{std::nullopt, detect(luminance.pixels.get(), luminance.width, luminance.height,
                                               luminance.width)};
  }

  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, QFileInfo(path).suffix().toLatin1());
  reader.setDecideFormatFromContent(true);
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
  const Luminance luminance = luminanceOf(image);
  return detect(luminance.pixels.get(), luminance.width, luminance.height, luminance.width);
}

}  // namespace pelmora::QRImageReader
