#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace pelmora {

// The backup store's own failures. Everything the database client reports
// (connecting, TLS, authentication, SQL) is a PostgresClientError instead.
class PostgresBackupError : public vostrand::Error {
 public:
  enum Case { invalidConnectionString, backupNotFound, invalidBackup };

  explicit PostgresBackupError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const PostgresBackupError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case invalidConnectionString: return "Plak een geldige postgresql://-verbindingsstring.";
      case backupNotFound: return "Deze backup bestaat niet meer in de database.";
      case invalidBackup: return "De database bevat een ongeldige Pelmora-backup.";
    }
    return "";
  }

 private:
  Case kind_;
};

}  // namespace pelmora
