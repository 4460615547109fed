#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "PelmoraApp/Model/BackgroundWork.h"
#include "PelmoraApp/Model/RemoteBackup.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// The user's backup database as the model sees it: connection strings go in,
// listed backups and sealed payloads come out. The model keeps only the
// connection string; every operation reads it afresh. The application plugs in
// the PostgreSQL database of the cloud-backup area.
class CloudBackupDatabase {
 public:
  template <typename T>
  using Completion = std::function<void(WorkOutcome<T>)>;

  virtual ~CloudBackupDatabase() = default;

  // "host / database" of a connection string. Throws the database's own error
  // (see describe()) when the text is no valid connection string.
  virtual QString connectionName(const QString& connectionString) const = 0;

  // The user-facing text (a key of the string tables) of an error that the
  // database raises itself: a connection string that does not parse, a backup
  // that is gone. None for anything else, such as a failure to connect.
  virtual std::optional<QString> describe(const std::exception_ptr& error) const = 0;

  // Called on the main thread; the work runs elsewhere and `done` gets its
  // outcome on the main thread. A connection string that does not parse fails
  // the operation.
  //
  // Creates the backup table when it is missing, then lists the newest backups.
  virtual void prepareAndList(const QString& connectionString,
                              Completion<std::vector<RemoteBackup>> done) const = 0;
  // Stores a sealed payload as a new backup, then lists the newest backups.
  virtual void upload(const QString& connectionString, vostrand::Bytes payload,
                      Completion<std::vector<RemoteBackup>> done) const = 0;
  // The sealed payload of one backup.
  virtual void download(const QString& connectionString, const vostrand::UUID& id,
                        Completion<vostrand::Bytes> done) const = 0;
};

}  // namespace pelmora
