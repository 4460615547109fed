/*
 * Picks a fixed exposure and contrast correction from a brightness measurement. The rules are
 * tried in order, so a frame with 20 % blown-out samples and a mean of 190 gets the strong-glare
 * correction, not the mild one.
 */
#include "PelmoraApp/AccountEntry/CameraEnhancement.h"

namespace pelmora::CameraEnhancementPolicy {

std::optional<CameraEnhancement> adjustment(const CameraBrightness& brightness) {
  if (brightness.sampleCount < CameraBrightness::kMinimumSamples) return std::nullopt;
  const double bright = brightness.brightFraction;
  const double mean = brightness.meanLuma;
  if (bright >= 0.18 && mean >= 170) return CameraEnhancement{-1.1, 1.65};
  if (bright >= 0.04 && mean >= 185) return CameraEnhancement{-0.55, 1.4};
  if (mean < 65 && bright < 0.01) return CameraEnhancement{0.45, 1.25};
  return std::nullopt;
}

}  // namespace pelmora::CameraEnhancementPolicy
