// The connection strings a user pastes: what is accepted and how it reads, what
// is refused, and what reaches libpq.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/CloudBackup/PostgresBackupConnection.h"
#include "PelmoraApp/CloudBackup/PostgresBackupError.h"
#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"

using namespace pelmora;

namespace {

struct Accepted {
  std::string text;
  std::string host;
  int port;
  std::string username;
  std::string password;
  std::string database;
  bool plaintext;
  std::optional<std::string> ca;
};

TEST(PostgresBackupConnection, ReadsTheAcceptedForms) {
  const std::vector<Accepted> cases = {
      {"postgresql://alice:s3cret@db.example.com/backups", "db.example.com", 5432, "alice", "s3cret", "backups",
       false, std::nullopt},
      {"PostgreSQL://alice:pw@db.example.com:6543/first/second", "db.example.com", 6543, "alice", "pw", "first",
       false, std::nullopt},
      {"postgres://alice:pw@db.example.com:1/x", "db.example.com", 1, "alice", "pw", "x", false, std::nullopt},
      {"postgres://alice:pw@db.example.com:65535/x", "db.example.com", 65535, "alice", "pw", "x", false, std::nullopt},
      {" \n\tpostgres://alice:pw@db.example.com/x \r\n", "db.example.com", 5432, "alice", "pw", "x", false,
       std::nullopt},
      // Percent-encoded passwords, users and databases come out decoded.
      {"postgresql://al%40ce:p%40ss%3Aw%2Fo%25rd%27%20x@db.example.com/my%20db", "db.example.com", 5432, "al@ce",
       "p@ss:w/o%rd' x", "my db", false, std::nullopt},
      {"postgresql://u:%C3%A9t%C3%A9@db.example.com/x", "db.example.com", 5432, "u", "\xC3\xA9t\xC3\xA9", "x", false,
       std::nullopt},
      // Local hosts may go without a password, and only they without TLS.
      {"postgresql://postgres@localhost/x", "localhost", 5432, "postgres", "", "x", false, std::nullopt},
      {"postgresql://postgres:@LOCALHOST/x", "LOCALHOST", 5432, "postgres", "", "x", false, std::nullopt},
      {"postgresql://u:pw@127.0.0.1/x?SSLMODE=DISABLE", "127.0.0.1", 5432, "u", "pw", "x", true, std::nullopt},
      {"postgresql://u:pw@[::1]:5433/x?sslmode=disable", "::1", 5433, "u", "pw", "x", true, std::nullopt},
      {"postgresql://u:pw@localhost/x?sslmode=require", "localhost", 5432, "u", "pw", "x", false, std::nullopt},
      {"postgresql://u:pw@localhost/x?sslmode&sslmode=disable", "localhost", 5432, "u", "pw", "x", true,
       std::nullopt},
      {"postgresql://u:pw@localhost/x?sslmode=disable&sslmode=require", "localhost", 5432, "u", "pw", "x", true,
       std::nullopt},
      {"postgresql://u:pw@localhost/x?sslmode=", "localhost", 5432, "u", "pw", "x", false, std::nullopt},
      // The CA file: the first "sslrootcert" only; empty means none.
      {"postgresql://u:pw@db.example.com/x?sslrootcert=/etc/ssl/ca.pem", "db.example.com", 5432, "u", "pw", "x",
       false, "/etc/ssl/ca.pem"},
      {"postgresql://u:pw@db.example.com/x?sslrootcert=", "db.example.com", 5432, "u", "pw", "x", false,
       std::nullopt},
      {"postgresql://u:pw@db.example.com/x?sslrootcert=/a.pem&SSLRootCert=relative", "db.example.com", 5432, "u",
       "pw", "x", false, "/a.pem"},
      {"postgresql://u:pw@localhost/x?sslmode=disable&sslrootcert=%2Fca%20dir%2Fca.pem", "localhost", 5432, "u",
       "pw", "x", true, "/ca dir/ca.pem"},
      // Whatever else the query holds is ignored, settings included.
      {"postgresql://u:pw@db.example.com/x?options=-c%20search_path%3Devil&host=attacker&application_name=x",
       "db.example.com", 5432, "u", "pw", "x", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const PostgresBackupConnection connection(c.text);
      EXPECT_EQ(connection.host, c.host);
      EXPECT_EQ(connection.port, c.port);
      EXPECT_EQ(connection.username, c.username);
      EXPECT_EQ(connection.password, c.password);
      EXPECT_EQ(connection.database, c.database);
      EXPECT_EQ(connection.allowsLocalPlaintext, c.plaintext);
      EXPECT_EQ(connection.caCertificatePath, c.ca);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST(PostgresBackupConnection, RefusesEverythingElseWithOneError) {
  const std::vector<std::string> refused = {
      "",
      "   ",
      "db.example.com/x",
      "//alice:pw@db.example.com/x",
      "mysql://alice:pw@db.example.com/x",
      "postgresql+ssl://alice:pw@db.example.com/x",
      "http://alice:pw@db.example.com/x",
      "postgresql://alice:pw@/x",
      "postgresql:///x",
      "postgresql://:pw@db.example.com/x",
      "postgresql://db.example.com/x",
      "postgresql://alice:pw@db.example.com",
      "postgresql://alice:pw@db.example.com/",
      "postgresql://alice:pw@db.example.com//",
      "postgresql://alice:pw@db.example.com/x#",
      "postgresql://alice:pw@db.example.com/x#frag",
      "postgresql://alice:pw@db.example.com:0/x",
      "postgresql://alice:pw@db.example.com:65536/x",
      "postgresql://alice:pw@db.example.com:port/x",
      "postgresql://alice:p w@db.example.com/x",
      "postgresql://alice:pw%zz@db.example.com/x",
      // A remote host needs a password, and TLS.
      "postgresql://alice@db.example.com/x",
      "postgresql://alice:@db.example.com/x",
      "postgresql://alice:pw@db.example.com/x?sslmode=disable",
      "postgresql://alice:pw@127.0.0.2/x?sslmode=disable",
      "postgresql://alice:pw@localhost.example.com/x?sslmode=disable",
      // The CA file must be an absolute path.
      "postgresql://alice:pw@db.example.com/x?sslrootcert=ca.pem",
      "postgresql://alice:pw@db.example.com/x?sslrootcert=./ca.pem",
      // What libpq would read as something else than the text says.
      "postgresql://alice:pw@db.example.com%2Cattacker.example/x",
      "postgresql://alice:pw@%2Ftmp/x",
      "postgresql://alice:pw@%40abstract/x",
      "postgresql://alice:pw%00tail@db.example.com/x",
      "postgresql://alice%00:pw@db.example.com/x",
      "postgresql://alice:pw@db.example.com/x%00y",
      "postgresql://alice:pw@db.example.com/x?sslrootcert=/ca%00.pem",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    try {
      PostgresBackupConnection connection(text);
      ADD_FAILURE() << "accepted";
    } catch (const PostgresBackupError& error) {
      EXPECT_EQ(error.kind(), PostgresBackupError::invalidConnectionString);
      EXPECT_STREQ(error.what(), "Plak een geldige postgresql://-verbindingsstring.");
    }
  }
}

// What the user typed stays one value for libpq: a database name that looks
// like a connection string, or a password with separators, cannot become a
// setting of its own.
TEST(PostgresBackupConnection, EveryFieldReachesTheClientAsOneValue) {
  const PostgresBackupConnection connection(
      "postgresql://alice:pw%20sslmode%3Ddisable@db.example.com/"
      "x%20sslmode%3Ddisable%20host%3Dattacker?sslmode=require");
  EXPECT_EQ(connection.database, "x sslmode=disable host=attacker");
  EXPECT_EQ(connection.password, "pw sslmode=disable");

  const PostgresClientConfiguration client = PostgresBackupStore(connection).clientConfiguration();
  EXPECT_EQ(client.host, "db.example.com");
  EXPECT_EQ(client.database, "x sslmode=disable host=attacker");
  EXPECT_EQ(client.password, "pw sslmode=disable");
  EXPECT_TRUE(client.requiresTLS);
  EXPECT_EQ(client.trustRootsFile, std::nullopt);

  // A CA file named beside a local plaintext connection is not used.
  const PostgresClientConfiguration local =
      PostgresBackupStore(PostgresBackupConnection("postgresql://u@localhost/x?sslmode=disable&sslrootcert=/ca.pem"))
          .clientConfiguration();
  EXPECT_FALSE(local.requiresTLS);
  EXPECT_EQ(local.trustRootsFile, std::nullopt);
}

}  // namespace
