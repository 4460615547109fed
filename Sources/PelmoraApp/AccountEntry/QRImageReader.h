#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelmora {

// What an image file holds: the texts of its QR codes in the order the
// detector found them (empty when it holds none), or why it cannot be read.
struct QRImageReading {
  // A string-table key that describes the failure; none when the image was read.
  std::optional<QString> error;
  QStringList payloads;
};

// Finds every QR code in an image file (ZXing-cpp over the image's luminance).
namespace QRImageReader {

// Images above this many pixels are read scaled down to it, so that a photo
// from a large camera stays within what an image may take in memory.
inline constexpr qint64 kMaxPixels = 24'000'000;

// Images above this many pixels are searched quickly first (see detect()).
inline constexpr qint64 kQuickSearchPixels = 4'000'000;

QRImageReading read(const QString& path);

// The QR texts in an image already in memory. Transparent parts count as
// white, as they look on screen.
QStringList decode(const QImage& image);

}  // namespace QRImageReader

}  // namespace pelmora
