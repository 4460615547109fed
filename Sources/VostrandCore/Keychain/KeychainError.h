#pragma once

#include <cstdint>
#include <string>

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

// Status codes of keychain calls. The first four carry the numbers callers
// react to (the broker maps the two refusals to "keychain_locked"); the others
// are this program's own for the ways the Secret Service itself can be missing
// or fail, so that the application can tell the user which one it met.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;  // the keychain is locked
// The service refused access: the user cancelled or declined its request for
// permission, or it asks for an authentication this program cannot give.
inline constexpr std::int32_t authFailed = -25293;
// The Secret Service has no default collection, so nothing can be created
// without asking the user to make one.
inline constexpr std::int32_t noDefaultCollection = -26001;
// There is a session bus, but no Secret Service on it (none running, and none
// that the bus could start).
inline constexpr std::int32_t noSecretService = -26002;
// There is no session bus to find a Secret Service on.
inline constexpr std::int32_t noSessionBus = -26003;
// Any other failure of the Secret Service or of the bus; the message says which.
inline constexpr std::int32_t serviceFailure = -26000;
}  // namespace KeychainStatus

class KeychainError : public Error {
 public:
  enum Case { status, unreadableItem };

  // A failed call. `message` is the platform's own text for it, when it has one.
  static KeychainError withStatus(std::int32_t code, const std::string& message = {}) {
    return KeychainError(status, code, message);
  }
  static KeychainError unreadable() { return KeychainError(unreadableItem, 0, {}); }

  Case kind() const { return kind_; }
  // The status code of a `status` error; 0 for `unreadableItem`.
  std::int32_t code() const { return code_; }
  // The platform's own text for the failure; empty when it gave none.
  const std::string& platformMessage() const { return platformMessage_; }

  bool operator==(const KeychainError& other) const { return kind_ == other.kind_ && code_ == other.code_; }

  static std::string description(Case kind, std::int32_t code, const std::string& message) {
    if (kind == unreadableItem) return "Keychain-item kan niet worden gelezen.";
    if (!message.empty()) return message;
    return "Keychain-fout " + std::to_string(code) + ".";
  }

 private:
  KeychainError(Case kind, std::int32_t code, const std::string& message)
      : Error(description(kind, code, message)), kind_(kind), code_(code), platformMessage_(message) {}

  Case kind_;
  std::int32_t code_;
  std::string platformMessage_;
};

}  // namespace vostrand
