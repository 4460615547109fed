#pragma once

#include <optional>

#include "PelmoraApp/AccountEntry/CameraFrameView.h"

namespace pelmora {

// How bright the centre of a camera frame is and how much of it is blown out,
// from a thinned-out grid of samples (about 2,400 at common resolutions).
struct CameraBrightness {
  double meanLuma = 0;        // mean luma of the samples, 0...255
  double brightFraction = 0;  // share of samples whose luma is at least 245
  int sampleCount = 0;        // at least kMinimumSamples in every measured value

  static constexpr int kMinimumSide = 80;
  static constexpr int kMinimumSamples = 40;
  static constexpr double kBrightLuma = 245;

  // Measures the window of 36 % of the width and 46 % of the height around the
  // centre. None for a frame narrower or lower than 80 pixels, a packed layout
  // other than BGRA, a frame without memory, or fewer than 40 samples. Keeps no
  // state and allocates nothing; callable on any thread.
  static std::optional<CameraBrightness> measureCenter(const CameraFrameView& frame);
};

}  // namespace pelmora
