/*
 * Stores opaque backup payloads as rows of pelmora.backups and reads them back, each blocking
 * operation running through withClient on a connection of its own. The statements are fixed SQL
 * texts. Every result column's type, nullness and binary length is checked before it is decoded,
 * so an answer of another shape ends in unexpectedResult rather than a misread. upload and
 * prepareAndList end by calling list on the same client, so the caller gets a fresh listing
 * without a second connection. The Completion overloads copy the store into a BackgroundWork job
 * and run the matching blocking method there.
 */
#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"

#include <cstring>

#include "PelmoraApp/CloudBackup/PostgresBackupError.h"
#include "VostrandCore/Backup/CloudBackupError.h"

namespace pelmora {

namespace {

constexpr const char* createSchema = "CREATE SCHEMA IF NOT EXISTS pelmora";
constexpr const char* createTable =
    "CREATE TABLE IF NOT EXISTS pelmora.backups (\n"
    "    id uuid PRIMARY KEY,\n"
    "    created_at timestamptz NOT NULL DEFAULT now(),\n"
    "    format_version integer NOT NULL,\n"
    "    payload bytea NOT NULL\n"
    ")";
// The format version is written as the literal 1, and fetchBackup only reads rows with that
// version.
constexpr const char* insertBackup =
    "INSERT INTO pelmora.backups (id, format_version, payload)\n"
    "VALUES ($1, 1, $2)";
// octet_length gives each payload's size without sending the payload itself; list decodes it as a
// 4-byte int4.
constexpr const char* listBackups =
    "SELECT id, created_at, octet_length(payload)\n"
    "FROM pelmora.backups\n"
    "ORDER BY created_at DESC, id DESC\n"
    "LIMIT 30";
constexpr const char* fetchBackup = "SELECT payload FROM pelmora.backups WHERE id = $1 AND format_version = 1";

// Seconds from 1970-01-01 to 2000-01-01, the epoch of PostgreSQL's timestamps.
constexpr double postgresEpoch = 946'684'800.0;

// Marked noreturn, so callers need no value or return after calling it.
[[noreturn]] void unexpected(const std::string& what) {
  throw PostgresClientError(PostgresClientError::unexpectedResult, what);
}

// Reads the bytes as one unsigned big-endian number, the byte order of PostgreSQL's binary format;
// for example 00 00 10 00 gives 4096. Only views of at most 8 bytes fit, which expectColumn
// ensures before each call.
std::uint64_t bigEndian(vostrand::ByteView bytes) {
  std::uint64_t value = 0;
  for (auto b : bytes) value = value << 8 | b;
  return value;
}

// A size of 0 accepts any length, as for bytea; a null value always fails. Messages count columns
// from 1.
void expectColumn(const PostgresResult& result, int row, int column, std::uint32_t type, std::size_t size) {
  if (result.columnType(column) != type) unexpected("column " + std::to_string(column + 1) + " has another type");
  if (result.isNull(row, column) || (size != 0 && result.value(row, column).size() != size)) {
    unexpected("column " + std::to_string(column + 1) + " does not decode");
  }
}

// The view points into id, so it must be used while id lives; both callers pass it straight to
// execute.
vostrand::ByteView uuidBytes(const vostrand::UUID& id) { return {id.bytes.data(), id.bytes.size()}; }

}  // namespace

PostgresClientConfiguration PostgresBackupStore::clientConfiguration() const {
  PostgresClientConfiguration configuration;
  configuration.host = connection.host;
  configuration.port = connection.port;
  configuration.user = connection.username;
  configuration.password = connection.password;
  configuration.database = connection.database;
  // allowsLocalPlaintext is the only thing that turns TLS off; otherwise the client connects with
  // verify-full.
  configuration.requiresTLS = !connection.allowsLocalPlaintext;
  // Without TLS the CA file is not even read.
  if (configuration.requiresTLS) configuration.trustRootsFile = connection.caCertificatePath;
  configuration.connectTimeout = timeouts.connect;
  configuration.idleTimeout = timeouts.idle;
  return configuration;
}

std::vector<RemoteBackup> PostgresBackupStore::list(PostgresClient& client) {
  const PostgresResult result = client.execute(listBackups);
  // Only the column count is checked up front; types and sizes are checked row by row, so an empty
  // listing needs no further checks.
  if (result.columns() != 3) unexpected("the list has another shape");
  std::vector<RemoteBackup> backups;
  backups.reserve(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    expectColumn(result, row, 0, PostgresClient::uuidType, 16);
    expectColumn(result, row, 1, PostgresClient::timestamptzType, 8);
    expectColumn(result, row, 2, PostgresClient::int4Type, 4);
    RemoteBackup backup;
    // Copies as many bytes as the id holds; expectColumn has required exactly 16.
    std::memcpy(backup.id.bytes.data(), result.value(row, 0).data(), backup.id.bytes.size());
    // timestamptz arrives as signed microseconds since 2000-01-01; for example 1,500,000 becomes
    // postgresEpoch + 1.5 seconds. The cast to int64 keeps times before 2000 negative.
    const auto microseconds = static_cast<std::int64_t>(bigEndian(result.value(row, 1)));
    backup.createdAt = vostrand::Date{postgresEpoch + static_cast<double>(microseconds) / 1e6};
    // Going through uint32 keeps the 32-bit pattern before it is read as signed.
    backup.byteCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(result.value(row, 2))));
    backups.push_back(backup);
  }
  return backups;
}

std::vector<RemoteBackup> PostgresBackupStore::prepareAndList() const {
  return withClient([](PostgresClient& client) {
    // Both statements use IF NOT EXISTS, so repeating them on a prepared database changes nothing.
    client.execute(createSchema);
    client.execute(createTable);
    return list(client);
  });
}

std::vector<RemoteBackup> PostgresBackupStore::upload(vostrand::ByteView payload) const {
  return withClient([payload](PostgresClient& client) {
    // The id is made here, not by the server.
    const vostrand::UUID id = vostrand::UUID::random();
    client.execute(insertBackup, {{PostgresClient::uuidType, uuidBytes(id)}, {PostgresClient::byteaType, payload}});
    return list(client);
  });
}

vostrand::Bytes PostgresBackupStore::download(const vostrand::UUID& id) const {
  return withClient([&id](PostgresClient& client) {
    const PostgresResult result = client.execute(fetchBackup, {{PostgresClient::uuidType, uuidBytes(id)}});
    // A missing id and a row of another format version both end here.
    if (result.rows() == 0) throw PostgresBackupError(PostgresBackupError::backupNotFound);
    if (result.columns() != 1) unexpected("the payload has another shape");
    expectColumn(result, 0, 0, PostgresClient::byteaType, 0);
    const vostrand::ByteView payload = result.value(0, 0);
    // The limit applies only after the whole payload has been received.
    if (payload.size() > maximumPayloadSize) throw vostrand::CloudBackupError(vostrand::CloudBackupError::backupTooLarge);
    // Copied out because the view points into result, whose data is freed when the lambda returns.
    return vostrand::Bytes(payload.begin(), payload.end());
  });
}

void PostgresBackupStore::prepareAndList(Completion<std::vector<RemoteBackup>> done) const {
  // The store is copied into the job, so the job does not rely on this object outliving the call.
  BackgroundWork::run<std::vector<RemoteBackup>>([store = *this] { return store.prepareAndList(); }, std::move(done));
}

void PostgresBackupStore::upload(vostrand::Bytes payload, Completion<std::vector<RemoteBackup>> done) const {
  // The lambda holds a shared pointer, so copies of the job share one buffer instead of
  // duplicating the payload.
  auto shared = std::make_shared<const vostrand::Bytes>(std::move(payload));
  BackgroundWork::run<std::vector<RemoteBackup>>([store = *this, shared] { return store.upload(*shared); },
                                                 std::move(done));
}

void PostgresBackupStore::download(const vostrand::UUID& id, Completion<vostrand::Bytes> done) const {
  // id is captured by value because the caller's reference may be gone when the job runs.
  BackgroundWork::run<vostrand::Bytes>([store = *this, id] { return store.download(id); }, std::move(done));
}

}  // namespace pelmora
