#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/CameraEnhancement.h"
#include "PelmoraApp/AccountEntry/CameraFrameView.h"

namespace pelmora {

// Finds the text of QR codes in camera frames. Both attempts return the first
// text payload in the detector's order, skipping codes whose payload is not
// text; none when there is none or the frame cannot be read.
class CameraQRDetector {
 public:
  virtual ~CameraQRDetector() = default;

  // The plain attempt, on the whole frame.
  virtual std::optional<std::string> detect(const CameraFrameView& frame) = 0;
  // The enhanced attempt: the frame after the exposure and contrast change and
  // without colour, searched in its middle region (enhancedRegion) only.
  virtual std::optional<std::string> detectEnhanced(const CameraFrameView& frame,
                                                    const CameraEnhancement& enhancement) = 0;
};

// The detector of the scanner, over ZXing. Stateless; one instance per thread.
class ZXingQRDetector final : public CameraQRDetector {
 public:
  std::optional<std::string> detect(const CameraFrameView& frame) override;
  std::optional<std::string> detectEnhanced(const CameraFrameView& frame,
                                            const CameraEnhancement& enhancement) override;
};

// An 8-bit grey picture.
struct LumaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row after row, `width` bytes each

  std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// The region the enhanced attempt searches: the middle 70 % of the width and
// 80 % of the height.
struct CameraRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
CameraRegion enhancedRegion(int frameWidth, int frameHeight);

// The enhanced picture of that region: the exposure change applied in linear
// light, the colour removed (luma of the result), then the contrast spread
// around mid-grey. Luma frames are taken as grey pictures (video range first
// widened to full range). Empty for a frame that cannot be read.
LumaImage enhancedLuma(const CameraFrameView& frame, const CameraEnhancement& enhancement);

}  // namespace pelmora
