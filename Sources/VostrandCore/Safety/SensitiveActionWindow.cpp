#include "VostrandCore/Safety/SensitiveActionWindow.h"

namespace vostrand {

void SensitiveActionWindow::grant(double duration, double at) {
  if (duration > 0) {
    expiresAt_ = at + duration;
  } else {
    expiresAt_.reset();
  }
}

double SensitiveActionWindow::remaining(double at) const {
  if (!expiresAt_) return 0;
  const double left = *expiresAt_ - at;
  // An expired window keeps its expiry; NaN (a broken clock) counts as expired.
  return left >= 0 ? left : 0;
}

void SensitiveActionWindow::revoke() { expiresAt_.reset(); }

}  // namespace vostrand
