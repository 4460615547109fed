#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "PelmoraApp/CloudBackup/PostgresBackupConnection.h"
#include "PelmoraApp/CloudBackup/PostgresClient.h"
#include "PelmoraApp/Model/BackgroundWork.h"
#include "PelmoraApp/Model/RemoteBackup.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// How long an operation waits: for its connection to be ready, and for the
// server to take or send anything during a statement.
struct PostgresBackupTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds idle{std::chrono::seconds(30)};
};

// Keeps sealed backups in the table pelmora.backups of the user's database and
// never looks inside them. Each operation opens one connection of its own,
// runs its statements over it in order and closes it before it returns, also
// when it fails; nothing is kept between operations, so a store is cheap to
// make for every operation.
//
// Failures: PostgresBackupError (backupNotFound), vostrand::CloudBackupError
// (backupTooLarge for a stored payload over the envelope limit), and
// PostgresClientError, unchanged, for everything the database reports.
class PostgresBackupStore {
 public:
  // Longest payload that download() hands back (8 MiB and 1 KiB, the sealed
  // envelope's limit).
  static constexpr std::size_t maximumPayloadSize = 8'389'632;

  using Timeouts = PostgresBackupTimeouts;

  template <typename T>
  using Completion = std::function<void(WorkOutcome<T>)>;

  explicit PostgresBackupStore(PostgresBackupConnection connection, Timeouts timeouts = {})
      : connection(std::move(connection)), timeouts(timeouts) {}

  // ---- Blocking: on a worker thread ----
  // Creates the schema and the table when they are missing, then lists.
  std::vector<RemoteBackup> prepareAndList() const;
  // Inserts the payload under a new random id, then lists (normally with the
  // new row first). Sizes are the caller's to check.
  std::vector<RemoteBackup> upload(vostrand::ByteView payload) const;
  // The payload of that backup; backupNotFound when no row of format version 1
  // has that id.
  vostrand::Bytes download(const vostrand::UUID& id) const;

  // ---- From the main thread: the same work on a worker thread, with the
  // outcome handed to `done` on the main thread ----
  void prepareAndList(Completion<std::vector<RemoteBackup>> done) const;
  void upload(vostrand::Bytes payload, Completion<std::vector<RemoteBackup>> done) const;
  void download(const vostrand::UUID& id, Completion<vostrand::Bytes> done) const;

  // The client settings of this connection.
  PostgresClientConfiguration clientConfiguration() const;

  PostgresBackupConnection connection;
  Timeouts timeouts;

 private:
  // The newest 30 rows, newest first; equal times by descending id.
  static std::vector<RemoteBackup> list(PostgresClient& client);

  // Opens one connection for the operation and closes it afterwards, whatever
  // the operation did.
  template <typename Operation>
  auto withClient(Operation&& operation) const {
    PostgresClient client(clientConfiguration());
    return operation(client);
  }
};

}  // namespace pelmora
