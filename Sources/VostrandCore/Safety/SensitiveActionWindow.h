#pragma once

#include <optional>

namespace vostrand {

// How long a successful owner authentication keeps sensitive actions open. Times
// are seconds on a clock the caller chooses (the application passes the
// monotonic uptime, so changes of the wall clock do not move the window).
class SensitiveActionWindow {
 public:
  // A new window is closed.
  SensitiveActionWindow() = default;

  // Opens the window until at + duration, replacing any earlier expiry (also a
  // later one). Zero, a negative duration or NaN closes it.
  void grant(double duration, double at);
  // Seconds left at the given time, with fraction; 0 when closed or expired.
  double remaining(double at) const;
  void revoke();

 private:
  std::optional<double> expiresAt_;
};

}  // namespace vostrand
