#pragma once

#include <optional>

#include "PelmoraApp/AccountEntry/CameraBrightness.h"

namespace pelmora {

// An exposure and contrast correction for a second QR detection attempt on a
// frame that glares or is too dark.
struct CameraEnhancement {
  double exposureEV = 0;  // exposure change in EV; negative darkens
  double contrast = 1;    // contrast factor; 1 leaves contrast unchanged
};

namespace CameraEnhancementPolicy {

// The correction a measured frame calls for: strong glare, mild glare or a dark
// picture; none for anything else and for a measurement of fewer than 40 samples.
std::optional<CameraEnhancement> adjustment(const CameraBrightness& brightness);

}  // namespace CameraEnhancementPolicy

}  // namespace pelmora
