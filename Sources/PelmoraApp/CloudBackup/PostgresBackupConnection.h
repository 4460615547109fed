#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

// A database connection as the user pastes it:
//   postgres[ql]://user[:password]@host[:port]/database[?sslmode=disable][&sslrootcert=/path]
// TLS with a verified certificate is the rule; only a local host may ask for
// "sslmode=disable". Every field is percent-decoded.
struct PostgresBackupConnection {
  std::string host;
  int port = 5432;
  std::string username;
  // Empty only for a local host.
  std::string password;
  std::string database;
  // "sslmode=disable" on localhost, 127.0.0.1 or ::1: no TLS at all.
  bool allowsLocalPlaintext = false;
  // An absolute path whose certificates become the only trust roots.
  std::optional<std::string> caCertificatePath;

  // Throws PostgresBackupError(invalidConnectionString) for anything else,
  // without saying which rule failed. Besides the form above it refuses what
  // the database client would read differently from what the text says: a
  // NUL byte in any field, and a host that libpq takes for a list (",") or a
  // socket directory (leading "/" or "@").
  explicit PostgresBackupConnection(std::string_view text);

  bool operator==(const PostgresBackupConnection&) const = default;
};

}  // namespace pelmora
