/*
 * Error thrown while reading a Google Authenticator export; it carries one of four kinds, and each
 * kind also gives the base Error its fixed message.
 */
#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

class GoogleMigrationError : public Error {
 public:
  enum Case { invalidLink, invalidPayload, unsupportedVersion, noSupportedAccounts };

  explicit GoogleMigrationError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  // Equality compares the kind only.
  bool operator==(const GoogleMigrationError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case invalidLink: return "Dit is geen Google Authenticator-exportlink.";
      case invalidPayload: return "De Google Authenticator-QR kan niet worden gelezen.";
      case unsupportedVersion: return "Deze Google Authenticator-exportversie wordt nog niet ondersteund.";
      case noSupportedAccounts: return "Deze QR bevat geen ondersteunde tijdcodes.";
    }
    // A value outside the enumeration gets the empty string.
    return "";
  }

 private:
  Case kind_;
};

}  // namespace vostrand
