/*
 * Runs ZXing on a frame view and keeps the first text found. The plain attempt hands the frame's
 * own memory to ZXing as BGRX or grey. The enhanced attempt first builds a cropped grey copy: each
 * pixel is converted to linear light, multiplied by the exposure gain, re-encoded as sRGB and
 * spread around mid-grey by the contrast factor. Both attempts return none for a frame without
 * memory, size or a known layout.
 */
#include "PelmoraApp/AccountEntry/CameraQRDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "PelmoraApp/AccountEntry/QRCodeTexts.h"

namespace pelmora {

namespace {

std::optional<std::string> firstText(const ZXing::ImageView& image) {
  std::vector<std::string> texts = QRCodeTexts::find(image, true);
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

bool readable(const CameraFrameView& frame) {
  return frame.data != nullptr && frame.width > 0 && frame.height > 0 && frame.layout != CameraPixelLayout::other;
}

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

double linearToSrgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Linear light, 0...1, of each byte of an sRGB-encoded channel.
const std::array<float, 256>& linearOfByte() {
  // Built on first use; a function-local static is initialised only once, even when several
  // threads call it first.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = float(srgbToLinear(i / 255.0));
    return t;
  }();
  return table;
}

// Linear luma after the exposure change -> output byte after encoding and contrast,
// sampled finely enough that neighbouring entries differ by at most one step.
class ToneCurve {
 public:
  static constexpr int kSteps = 4096;

  // An encoded value of 0.8 with contrast 1.65 becomes 0.3 × 1.65 + 0.5 = 0.995, which is byte
  // 254. An encoded 0.2 becomes 0.005, byte 1, and mid-grey 0.5 stays at byte 128.
  explicit ToneCurve(double contrast) {
    for (int i = 0; i <= kSteps; ++i) {
      const double encoded = linearToSrgb(double(i) / kSteps);
      const double spread = (encoded - 0.5) * contrast + 0.5;
      table_[std::size_t(i)] = std::uint8_t(std::lround(std::clamp(spread, 0.0, 1.0) * 255));
    }
  }

  std::uint8_t operator()(double linear) const {
    const double clamped = std::clamp(linear, 0.0, 1.0);
    // Rounds to the nearest of the 4,097 entries. Linear light above 1, which a positive gain can
    // produce, clips to the brightest entry.
    return table_[std::size_t(std::lround(clamped * kSteps))];
  }

 private:
  std::array<std::uint8_t, kSteps + 1> table_{};
};

}  // namespace

CameraRegion enhancedRegion(int frameWidth, int frameHeight) {
  // Symmetric top to bottom, so it is the same with the origin at either edge.
  return {static_cast<int>(frameWidth * 0.15), static_cast<int>(frameHeight * 0.10),
          static_cast<int>(frameWidth * 0.70), static_cast<int>(frameHeight * 0.80)};
}

LumaImage enhancedLuma(const CameraFrameView& frame, const CameraEnhancement& enhancement) {
  if (!readable(frame)) return {};
  const CameraRegion region = enhancedRegion(frame.width, frame.height);
  if (region.width <= 0 || region.height <= 0) return {};

  // An exposure of −1.1 EV gives a gain of about 0.47; +0.45 EV gives about 1.37.
  const double gain = std::exp2(enhancement.exposureEV);
  const ToneCurve curve(enhancement.contrast);
  const auto& linear = linearOfByte();

  LumaImage out;
  out.width = region.width;
  out.height = region.height;
  out.pixels.resize(std::size_t(region.width) * std::size_t(region.height));

  // Grey frames need only one value a byte.
  std::array<std::uint8_t, 256> lumaCurve{};
  if (frame.layout != CameraPixelLayout::bgra) {
    for (int i = 0; i < 256; ++i) {
      double full = i;
      if (frame.layout == CameraPixelLayout::lumaVideoRange) {
        full = std::clamp((double(i) - 16.0) * 255.0 / 219.0, 0.0, 255.0);
      }
      lumaCurve[std::size_t(i)] = curve(srgbToLinear(full / 255.0) * gain);
    }
  }

  for (int y = 0; y < region.height; ++y) {
    const std::uint8_t* row = frame.data + std::ptrdiff_t(region.y + y) * frame.bytesPerRow;
    std::uint8_t* target = out.pixels.data() + std::size_t(y) * std::size_t(region.width);
    for (int x = 0; x < region.width; ++x) {
      const int sx = region.x + x;
      if (frame.layout == CameraPixelLayout::bgra) {
        const std::uint8_t* pixel = row + std::ptrdiff_t(sx) * 4;
        // Unlike the brightness measurement, the weights are applied here to linear light, after
        // each channel has been decoded through the table.
        const double luma = 0.0722 * linear[pixel[0]] + 0.7152 * linear[pixel[1]] + 0.2126 * linear[pixel[2]];
        target[x] = curve(luma * gain);
      } else {
        // Video-range bytes were already stretched to full range when lumaCurve was filled.
        target[x] = lumaCurve[row[sx]];
      }
    }
  }
  return out;
}

std::optional<std::string> ZXingQRDetector::detect(const CameraFrameView& frame) {
  if (!readable(frame)) return std::nullopt;
  const bool packed = frame.layout == CameraPixelLayout::bgra;
  const ZXing::ImageView image(frame.data, frame.width, frame.height,
                               packed ? ZXing::ImageFormat::BGRX : ZXing::ImageFormat::Lum,
                               static_cast<int>(frame.bytesPerRow));
  return firstText(image);
}

std::optional<std::string> ZXingQRDetector::detectEnhanced(const CameraFrameView& frame,
                                                           const CameraEnhancement& enhancement) {
  const LumaImage image = enhancedLuma(frame, enhancement);
  if (image.pixels.empty()) return std::nullopt;
  // out.pixels holds rows exactly width bytes apart with no padding, so no stride is given.
  return firstText(ZXing::ImageView(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum));
}

}  // namespace pelmora
