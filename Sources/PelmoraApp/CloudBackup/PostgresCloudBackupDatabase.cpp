/*
 * Adapts the model's CloudBackupDatabase calls to PostgresBackupStore. Each call parses the
 * connection string into a fresh store with this object's timeouts and starts the store's matching
 * asynchronous operation. A string that fails to parse never reaches a worker thread: its
 * exception is posted to the main thread, so done hears it in a later turn, the same way it hears
 * a store failure. describe turns only PostgresBackupError into user text.
 */
#include "PelmoraApp/CloudBackup/PostgresCloudBackupDatabase.h"

#include "PelmoraApp/CloudBackup/PostgresBackupError.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {

// The store of the connection string; when it does not parse, none, and
// `done` hears the failure the way it hears the store's own: on the main
// thread, in a later turn.
template <typename T>
std::optional<PostgresBackupStore> storeOrFail(const QString& connectionString, PostgresBackupStore::Timeouts timeouts,
                                               const CloudBackupDatabase::Completion<T>& done) {
  try {
    // Any exception from parsing or from building the store is caught below, not only a parse
    // failure.
    return PostgresBackupStore(PostgresBackupConnection(connectionString.toStdString()), timeouts);
  } catch (...) {
    // done is copied into the posted job, since the reference passed in may be gone by the time
    // the job runs.
    MainThread::post([error = std::current_exception(), done] { done(WorkOutcome<T>::failure(error)); });
    return std::nullopt;
  }
}

}  // namespace

QString PostgresCloudBackupDatabase::connectionName(const QString& connectionString) const {
  // Nothing is caught here, so a string that does not parse throws to the caller.
  const PostgresBackupConnection connection(connectionString.toStdString());
  return QString::fromStdString(connection.host + " / " + connection.database);
}

std::optional<QString> PostgresCloudBackupDatabase::describe(const std::exception_ptr& error) const {
  try {
    // Anything but a PostgresBackupError, including a PostgresClientError, ends in the empty catch
    // and gets no specific text.
    std::rethrow_exception(error);
  } catch (const PostgresBackupError& failure) {
    switch (failure.kind()) {
      case PostgresBackupError::invalidConnectionString:
        return QString::fromUtf8(L10n::key("Plak een geldige postgresql://-verbindingsstring."));
      case PostgresBackupError::backupNotFound:
        return QString::fromUtf8(L10n::key("Deze backup bestaat niet meer in de database."));
      case PostgresBackupError::invalidBackup:
        return QString::fromUtf8(L10n::key("De database bevat een ongeldige Pelmora-backup."));
    }
  } catch (...) {
  }
  return std::nullopt;
}

void PostgresCloudBackupDatabase::prepareAndList(const QString& connectionString,
                                                 Completion<std::vector<RemoteBackup>> done) const {
  // done is moved only when a store exists; on failure, storeOrFail has already posted its own
  // copy.
  if (const auto opened = storeOrFail(connectionString, timeouts_, done)) opened->prepareAndList(std::move(done));
}

void PostgresCloudBackupDatabase::upload(const QString& connectionString, vostrand::Bytes payload,
                                         Completion<std::vector<RemoteBackup>> done) const {
  if (const auto opened = storeOrFail(connectionString, timeouts_, done)) opened->upload(std::move(payload), std::move(done));
}

void PostgresCloudBackupDatabase::download(const QString& connectionString, const vostrand::UUID& id,
                                           Completion<vostrand::Bytes> done) const {
  if (const auto opened = storeOrFail(connectionString, timeouts_, done)) opened->download(id, std::move(done));
}

}  // namespace pelmora
