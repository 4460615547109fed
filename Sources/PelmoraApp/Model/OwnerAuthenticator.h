#pragma once

#include <QString>

#include <functional>

namespace pelmora {

// Asks the device owner to prove presence before a sensitive action.
class OwnerAuthenticator {
 public:
  virtual ~OwnerAuthenticator() = default;
  // Shows `reason` (already localised) and answers exactly once, true on success.
  // The reply may come on any thread, and may come before this call returns.
  virtual void authenticate(const QString& reason, std::function<void(bool success)> reply) = 0;
};

}  // namespace pelmora
