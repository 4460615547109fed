#pragma once

// The test services' PostgreSQL clusters (scripts/with-test-services.sh): where
// they are, and a fresh database per test so that tests can run side by side.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/CloudBackup/PostgresClient.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora::testing {

struct PostgresTestServer {
  std::string host;
  int port = 0;
  int tlsPort = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string caFile;

  static constexpr const char* missingMessage =
      "no test database: PELMORA_TEST_PG_* are set by scripts/with-test-services.sh";

  // None when the test services did not start the clusters.
  static std::optional<PostgresTestServer> fromEnvironment() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') return std::nullopt;
      return std::string(value);
    };
    const auto host = variable("PELMORA_TEST_PG_HOST");
    const auto port = variable("PELMORA_TEST_PG_PORT");
    const auto tlsPort = variable("PELMORA_TEST_PG_TLS_PORT");
    const auto user = variable("PELMORA_TEST_PG_USER");
    const auto password = variable("PELMORA_TEST_PG_PASSWORD");
    const auto database = variable("PELMORA_TEST_PG_DATABASE");
    const auto ca = variable("PELMORA_TEST_PG_CA");
    if (!host || !port || !tlsPort || !user || !password || !database || !ca) return std::nullopt;
    return PostgresTestServer{*host, std::stoi(*port), std::stoi(*tlsPort), *user, *password, *database, *ca};
  }

  PostgresClientConfiguration configuration(bool tls, const std::string& databaseName) const {
    PostgresClientConfiguration configuration;
    configuration.host = host;
    configuration.port = tls ? tlsPort : port;
    configuration.user = user;
    configuration.password = password;
    configuration.database = databaseName;
    configuration.requiresTLS = tls;
    if (tls) configuration.trustRootsFile = caFile;
    return configuration;
  }
};

// Runs a statement whose columns are all text (cast them with ::text) and
// returns the rows; NULL reads as "<null>".
inline std::vector<std::vector<std::string>> textRows(PostgresClient& client, const std::string& sql) {
  const PostgresResult result = client.execute(sql);
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < result.rows(); ++row) {
    std::vector<std::string> values;
    for (int column = 0; column < result.columns(); ++column) {
      values.push_back(result.isNull(row, column) ? "<null>" : vostrand::toString(result.value(row, column)));
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

// A database of its own on one of the two clusters, owned by the test role and
// dropped (with any connection still on it) when the object goes.
class PostgresTestDatabase {
 public:
  PostgresTestDatabase(PostgresTestServer server, bool tls)
      : server_(std::move(server)), tls_(tls), name_("pelmora_test_" + vostrand::hexString(vostrand::Crypto::randomBytes(8))) {
    PostgresClient admin(server_.configuration(tls_, server_.database));
    admin.execute("CREATE DATABASE " + name_);
  }
  ~PostgresTestDatabase() {
    try {
      PostgresClient admin(server_.configuration(tls_, server_.database));
      admin.execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
      // The cluster goes with the test services anyway.
    }
  }
  PostgresTestDatabase(const PostgresTestDatabase&) = delete;
  PostgresTestDatabase& operator=(const PostgresTestDatabase&) = delete;

  const std::string& name() const { return name_; }
  int port() const { return tls_ ? server_.tlsPort : server_.port; }

  // postgresql://user:password@host:port/name followed by `query` ("?...").
  std::string connectionString(const std::string& query = "", const std::optional<std::string>& host = std::nullopt,
                               const std::optional<std::string>& password = std::nullopt) const {
    return "postgresql://" + server_.user + ":" + password.value_or(server_.password) + "@" +
           host.value_or(server_.host) + ":" + std::to_string(port()) + "/" + name_ + query;
  }
  // The plaintext form for the cluster without TLS.
  std::string plainConnectionString() const { return connectionString("?sslmode=disable"); }

  PostgresClient connect() const { return PostgresClient(server_.configuration(tls_, name_)); }

  // Open sessions on this database, other than the asking one.
  int sessions() const {
    PostgresClient admin(server_.configuration(tls_, server_.database));
    const auto rows = textRows(admin, "SELECT count(*)::text FROM pg_stat_activity WHERE datname = '" + name_ + "'");
    return std::stoi(rows.at(0).at(0));
  }

 private:
  PostgresTestServer server_;
  bool tls_;
  std::string name_;
};

}  // namespace pelmora::testing
