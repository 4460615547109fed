/*
 * Declares the cloud backup error: one of four cases, with the message chosen by description() and
 * equality decided by the case alone.
 */
#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

class CloudBackupError : public Error {
 public:
  enum Case { invalidRecoveryKey, unsupportedVersion, invalidBackup, backupTooLarge };

  explicit CloudBackupError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const CloudBackupError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case invalidRecoveryKey: return "De herstelsleutel moet 64 hexadecimale tekens bevatten.";
      case unsupportedVersion: return "Deze backup is gemaakt met een nieuwere versie van Pelmora.";
      case invalidBackup: return "De backup kan niet worden ontsleuteld. Controleer de herstelsleutel.";
      case backupTooLarge: return "De backup is te groot om veilig te verwerken.";
    }
    // Reached only for a value outside the four cases, such as one produced by a cast.
    return "";
  }

 private:
  Case kind_;
};

}  // namespace vostrand
