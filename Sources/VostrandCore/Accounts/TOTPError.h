/*
 * Declares the error type for account checks and code generation. It has three cases, each with a
 * fixed Dutch user-facing message passed to Error. Two errors compare equal when their cases
 * match.
 */
#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

class TOTPError : public Error {
 public:
  enum Case { invalidSecret, invalidURI, invalidParameters };

  explicit TOTPError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const TOTPError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case invalidSecret: return "Ongeldige Base32-sleutel.";
      case invalidURI: return "Ongeldige otpauth-link.";
      case invalidParameters: return "Ongeldige TOTP-instellingen.";
    }
    // Only reached for a value outside the enum.
    return "";
  }

 private:
  Case kind_;
};

}  // namespace vostrand
