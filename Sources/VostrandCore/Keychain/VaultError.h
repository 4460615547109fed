/*
 * Carries one of five vault failure kinds as an exception built with the fixed text that
 * description gives for its kind, so callers can show the message and branch on kind(). Equality
 * and the std::hash specialisation look only at the kind, so two errors of one kind are
 * interchangeable as keys in a set or map.
 */
#pragma once

#include <cstddef>
#include <functional>

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

class VaultError : public Error {
 public:
  enum Case {
    corruptData,
    accountNotFound,
    migrationVerificationFailed,
    identityChangeRequiresNewAccount,
    auditIntegrityFailed,
  };

  explicit VaultError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const VaultError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case corruptData:
        return "De bewaarde accounts kunnen niet worden gelezen.";
      case accountNotFound:
        return "Dit account bestaat niet meer.";
      case migrationVerificationFailed:
        return "Keychain-migratie kon niet worden gecontroleerd. De oude gegevens zijn behouden.";
      case identityChangeRequiresNewAccount:
        return "Deze wijziging maakt een nieuwe sleutel nodig. Voeg het account opnieuw toe; bestaande agentrechten "
               "worden dan niet overgenomen.";
      case auditIntegrityFailed:
        return "De agent-audit kan niet veilig worden geverifieerd. Agenttoegang is uitgeschakeld om onbetrouwbare "
               "geschiedenis niet te gebruiken.";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; such an
    // error gets an empty message.
    return "";
  }

 private:
  Case kind_;
};

}  // namespace vostrand

template <>
struct std::hash<vostrand::VaultError> {
  std::size_t operator()(const vostrand::VaultError& error) const noexcept {
    return static_cast<std::size_t>(error.kind());
  }
};
