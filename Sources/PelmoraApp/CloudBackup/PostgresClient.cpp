#include "PelmoraApp/CloudBackup/PostgresClient.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;

// Nothing can exist below a character device: libpq finds no file there and
// goes on without one. Each file-valued keyword left empty would otherwise fall
// back to a default under ~/.postgresql or ~/.pgpass.
constexpr const char* absentFile = "/dev/null/absent";

std::string trimmedMessage(const char* text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? std::string("database client failure") : message;
}

// libpq's variables all begin with "PG", in every version: taking every such
// name leaves none behind that a newer libpq would read.
bool isPostgresVariable(std::string_view entry) { return entry.starts_with("PG"); }

std::string variableName(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// The first PG* variable of the environment, if any. Reading the environment
// beside other readers is safe; it is changed only before threads exist.
std::optional<std::string> postgresVariable() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (isPostgresVariable(*entry)) return variableName(*entry);
  }
  return std::nullopt;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

// ---------------------------------------------------------------------------
// PostgresResult

PostgresResult::~PostgresResult() {
  if (result_ != nullptr) PQclear(result_);
}

int PostgresResult::rows() const { return PQntuples(result_); }

int PostgresResult::columns() const { return PQnfields(result_); }

std::uint32_t PostgresResult::columnType(int column) const { return PQftype(result_, column); }

bool PostgresResult::isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

vostrand::ByteView PostgresResult::value(int row, int column) const {
  const auto* data = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_, row, column));
  return {data, static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

// ---------------------------------------------------------------------------
// PostgresClient

void PostgresClient::clearEnvironment() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (isPostgresVariable(*entry)) names.push_back(variableName(*entry));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

PostgresClient::PostgresClient(const PostgresClientConfiguration& configuration)
    : idleTimeout_(configuration.idleTimeout) {
  const Clock::time_point deadline = Clock::now() + configuration.connectTimeout;
  // A variable here was set after start-up, when nothing may take it away
  // again: libpq would follow it, so the connection is not made.
  if (const auto variable = postgresVariable()) {
    throw PostgresClientError(PostgresClientError::connectionFailed,
                              *variable + " is set in the environment; database settings come only from the connection");
  }

  const std::string port = std::to_string(configuration.port);
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  const auto set = [&](const char* keyword, const char* value) {
    keywords.push_back(keyword);
    values.push_back(value);
  };
  set("host", configuration.host.c_str());
  set("port", port.c_str());
  set("user", configuration.user.c_str());
  // libpq skips empty values, so an empty password stays unset: with the
  // password file below out of reach, a server that asks for one refuses.
  set("password", configuration.password.c_str());
  set("dbname", configuration.database.c_str());
  set("passfile", absentFile);
  // GSSAPI encryption would take the place of TLS.
  set("gssencmode", "disable");
  if (configuration.requiresTLS) {
    set("sslmode", "verify-full");
    set("sslrootcert", configuration.trustRootsFile ? configuration.trustRootsFile->c_str() : systemTrustStore);
    set("ssl_min_protocol_version", "TLSv1.2");
    set("sslcert", absentFile);
    set("sslkey", absentFile);
    set("sslcrl", absentFile);
    set("sslcrldir", absentFile);
  } else {
    set("sslmode", "disable");
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  // expand_dbname 0: the database name is a name, never a connection string.
  connection_ = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (connection_ == nullptr) throw std::bad_alloc();
  // Server notices ("already exists, skipping") would otherwise go to standard error.
  PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
  try {
    if (PQstatus(connection_) == CONNECTION_BAD) {
      throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
    }
    for (PostgresPollingStatusType status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;) {
      if (status == PGRES_POLLING_FAILED) {
        throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
      }
      waitForSocket(status == PGRES_POLLING_WRITING ? POLLOUT : POLLIN, deadline, "connecting");
      status = PQconnectPoll(connection_);
    }
    if (configuration.requiresTLS && !usesTLS()) {
      throw PostgresClientError(PostgresClientError::connectionFailed, "the connection is not encrypted");
    }
    if (PQsetnonblocking(connection_, 1) != 0) {
      throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
    }
  } catch (...) {
    PQfinish(connection_);
    connection_ = nullptr;
    throw;
  }
}

PostgresClient::~PostgresClient() {
  if (connection_ != nullptr) PQfinish(connection_);
}

bool PostgresClient::usesTLS() const { return PQsslInUse(connection_) == 1; }

void PostgresClient::waitForSocket(short events, Clock::time_point deadline, const char* phase) {
  const int socket = PQsocket(connection_);
  if (socket < 0) {
    throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
  }
  for (;;) {
    pollfd descriptor{socket, events, 0};
    const int ready = ::poll(&descriptor, 1, millisecondsUntil(deadline));
    if (ready > 0) return;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      throw PostgresClientError(PostgresClientError::timedOut, std::string("the server did not answer while ") + phase);
    }
    throw PostgresClientError(PostgresClientError::connectionFailed, "waiting for the server failed");
  }
}

PostgresResult PostgresClient::execute(std::string_view sql, std::initializer_list<Parameter> parameters) {
  const std::string text(sql);
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  static const char empty = 0;
  for (const Parameter& parameter : parameters) {
    if (parameter.value.size() > static_cast<std::size_t>(INT_MAX)) {
      throw PostgresClientError(PostgresClientError::statementFailed, "a parameter is too large");
    }
    types.push_back(parameter.type);
    // A null pointer would be SQL NULL; an empty value is not.
    values.push_back(parameter.value.empty() ? &empty : reinterpret_cast<const char*>(parameter.value.data()));
    lengths.push_back(static_cast<int>(parameter.value.size()));
    formats.push_back(1);
  }
  const auto count = static_cast<int>(types.size());
  if (PQsendQueryParams(connection_, text.c_str(), count, types.data(), values.data(), lengths.data(),
                        formats.data(), 1) == 0) {
    throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
  }

  const auto consume = [this] {
    if (PQconsumeInput(connection_) == 0) {
      throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
    }
  };
  // Sending: a large payload leaves in pieces as the server takes them.
  for (;;) {
    const int flushed = PQflush(connection_);
    if (flushed == 0) break;
    if (flushed < 0) {
      throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
    }
    // The server may answer (an error) before it has taken everything.
    waitForSocket(POLLOUT | POLLIN, Clock::now() + idleTimeout_, "sending");
    consume();
  }

  // Receiving: the first result is the statement's; libpq ends the list with null.
  std::optional<PostgresResult> first;
  ExecStatusType status = PGRES_EMPTY_QUERY;
  std::string failure;
  std::string sqlState;
  for (;;) {
    while (PQisBusy(connection_) != 0) {
      waitForSocket(POLLIN, Clock::now() + idleTimeout_, "waiting for a result");
      consume();
    }
    PGresult* next = PQgetResult(connection_);
    if (next == nullptr) break;
    if (first) {
      PQclear(next);
      continue;
    }
    status = PQresultStatus(next);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      failure = trimmedMessage(PQresultErrorMessage(next));
      if (const char* state = PQresultErrorField(next, PG_DIAG_SQLSTATE)) sqlState = state;
    }
    first.emplace(next);
  }
  if (!first) {
    throw PostgresClientError(PostgresClientError::connectionFailed, trimmedMessage(PQerrorMessage(connection_)));
  }
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw PostgresClientError(PostgresClientError::statementFailed, failure, sqlState);
  }
  return std::move(*first);
}

}  // namespace pelmora
