#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "VostrandCore/Foundation/Bytes.h"

struct pg_conn;
struct pg_result;

namespace pelmora {

// A failure of the database client, with libpq's own text. The store passes it
// on unchanged and the model shows one general message for all of them.
class PostgresClientError : public std::runtime_error {
 public:
  enum Kind {
    connectionFailed,   // refused, unreachable, TLS, certificate, authentication
    timedOut,           // no connection in time, or the server went silent
    statementFailed,    // the server refused a statement (sqlState says why)
    unexpectedResult,   // a result of another shape or type than the statement's
  };

  PostgresClientError(Kind kind, const std::string& message, std::string sqlState = {})
      : std::runtime_error(message), kind_(kind), sqlState_(std::move(sqlState)) {}
  Kind kind() const { return kind_; }
  // The five-character SQLSTATE of a refused statement; empty otherwise.
  const std::string& sqlState() const { return sqlState_; }

 private:
  Kind kind_;
  std::string sqlState_;
};

// Where and how to connect. Every value goes to libpq as a keyword of its own
// (never through a connection string), and nothing is taken from PG*
// environment variables (see PostgresClient::clearEnvironment), password or
// service files, or ~/.postgresql.
struct PostgresClientConfiguration {
  std::string host;
  int port = 5432;
  std::string user;
  std::string password;  // empty: none, and a server that asks for one refuses
  std::string database;
  // False: no TLS at all. True: TLS 1.2 or later with the server's chain and
  // host name verified against trustRootsFile, or the system's trust store.
  bool requiresTLS = true;
  std::optional<std::string> trustRootsFile;
  // From the start of connecting until the session is ready.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // Longest wait for the server to take or send anything during a statement.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
};

// One result of a statement, in libpq's binary format.
class PostgresResult {
 public:
  explicit PostgresResult(pg_result* result) : result_(result) {}
  ~PostgresResult();
  PostgresResult(PostgresResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PostgresResult& operator=(PostgresResult&&) = delete;
  PostgresResult(const PostgresResult&) = delete;
  PostgresResult& operator=(const PostgresResult&) = delete;

  int rows() const;
  int columns() const;
  std::uint32_t columnType(int column) const;
  bool isNull(int row, int column) const;
  vostrand::ByteView value(int row, int column) const;

 private:
  pg_result* result_;
};

// One libpq connection, open from construction to destruction: the unit of
// work of the backup store. Connecting and every statement wait on the socket
// with their time limits, so that a silent server ends in timedOut instead of
// blocking the thread for good. Blocking: never on the main thread.
class PostgresClient {
 public:
  // Type identifiers of the parameters that statements bind.
  static constexpr std::uint32_t byteaType = 17;
  static constexpr std::uint32_t int4Type = 23;
  static constexpr std::uint32_t textType = 25;
  static constexpr std::uint32_t timestamptzType = 1184;
  static constexpr std::uint32_t uuidType = 2950;

  // A parameter in binary form: 16 bytes for a uuid, the raw bytes for bytea.
  struct Parameter {
    std::uint32_t type;
    vostrand::ByteView value;
  };

  // The trust store where no CA file is named.
  static constexpr const char* systemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

  // libpq takes whatever a connection leaves unset from PG* variables, and
  // some of them no keyword can undo: PGHOSTADDR redirects the connection,
  // PGPASSWORD stands in for a missing password, PGSERVICE pulls in a service
  // file, PGTZ and PGDATESTYLE change the session. This removes every PG*
  // variable from the process environment. Call it first thing in main,
  // before any thread exists: glibc's environment must not change while
  // another thread may read it. A client refuses to connect (connectionFailed)
  // while a PG* variable is set.
  static void clearEnvironment();

  // Connects, or throws PostgresClientError.
  explicit PostgresClient(const PostgresClientConfiguration& configuration);
  ~PostgresClient();
  PostgresClient(const PostgresClient&) = delete;
  PostgresClient& operator=(const PostgresClient&) = delete;

  // Runs one statement with numbered parameters ($1, $2 ...) and binary
  // results. Throws PostgresClientError: statementFailed with the server's
  // SQLSTATE, timedOut, or connectionFailed when the connection breaks.
  PostgresResult execute(std::string_view sql, std::initializer_list<Parameter> parameters = {});

  bool usesTLS() const;

 private:
  void waitForSocket(short events, std::chrono::steady_clock::time_point deadline, const char* phase);

  pg_conn* connection_ = nullptr;
  std::chrono::milliseconds idleTimeout_;
};

}  // namespace pelmora
