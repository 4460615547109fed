/*
 * Samples luma from a central window of a BGRA or 8-bit luma frame and reduces it to a mean and a
 * share of near-white samples. BGRA pixels are weighted straight from their encoded bytes; luma
 * bytes are used as they are or stretched from video range.
 */
#include "PelmoraApp/AccountEntry/CameraBrightness.h"

#include <algorithm>

namespace pelmora {

namespace {

double videoRangeToFull(std::uint8_t luma) {
  // Stretches 16–235 to 0–255 and clamps what lies outside: 16 gives 0, 235 gives 255, and 126
  // gives about 128.1.
  return std::clamp((double(luma) - 16.0) * 255.0 / 219.0, 0.0, 255.0);
}

}  // namespace

std::optional<CameraBrightness> CameraBrightness::measureCenter(const CameraFrameView& frame) {
  const int w = frame.width;
  const int h = frame.height;
  if (w < kMinimumSide || h < kMinimumSide) return std::nullopt;

  const int xStart = static_cast<int>(w * 0.32);
  const int xEnd = static_cast<int>(w * 0.68);
  const int yStart = static_cast<int>(h * 0.27);
  const int yEnd = static_cast<int>(h * 0.73);
  // A ninetieth of the shorter side keeps the number of samples nearly the
  // same at every resolution.
  const int shorter = std::min(w, h);
  // Below 180 the division would give 1 or 0, so the step is 2 instead. For 1280×720 the step is 8
  // over a 461×331 window: 58 columns by 42 rows, or 2,436 samples.
  const int step = shorter >= 180 ? shorter / 90 : 2;

  if (frame.layout == CameraPixelLayout::other || frame.data == nullptr) return std::nullopt;

  double sum = 0;
  int count = 0;
  int bright = 0;
  const auto add = [&](double luma) {
    sum += luma;
    ++count;
    if (luma >= kBrightLuma) ++bright;
  };
  for (int y = yStart; y < yEnd; y += step) {
    const std::uint8_t* row = frame.data + std::ptrdiff_t(y) * frame.bytesPerRow;
    for (int x = xStart; x < xEnd; x += step) {
      switch (frame.layout) {
        case CameraPixelLayout::bgra: {
          const std::uint8_t* pixel = row + std::ptrdiff_t(x) * 4;
          add((0.0722 * pixel[0] + 0.7152 * pixel[1]) + 0.2126 * pixel[2]);
          break;
        }
        case CameraPixelLayout::lumaFullRange: add(double(row[x])); break;
        case CameraPixelLayout::lumaVideoRange: add(videoRangeToFull(row[x])); break;
        case CameraPixelLayout::other: break;
      }
    }
  }

  if (count < kMinimumSamples) return std::nullopt;
  return CameraBrightness{sum / count, double(bright) / count, count};
}

}  // namespace pelmora
