#pragma once

#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"
#include "PelmoraApp/Model/CloudBackupDatabase.h"

namespace pelmora {

// The model's backup database on the user's PostgreSQL server: each operation
// parses the connection string and runs one PostgresBackupStore operation on
// a worker thread.
class PostgresCloudBackupDatabase final : public CloudBackupDatabase {
 public:
  explicit PostgresCloudBackupDatabase(PostgresBackupStore::Timeouts timeouts = {}) : timeouts_(timeouts) {}

  QString connectionName(const QString& connectionString) const override;
  std::optional<QString> describe(const std::exception_ptr& error) const override;

  void prepareAndList(const QString& connectionString,
                      Completion<std::vector<RemoteBackup>> done) const override;
  void upload(const QString& connectionString, vostrand::Bytes payload,
              Completion<std::vector<RemoteBackup>> done) const override;
  void download(const QString& connectionString, const vostrand::UUID& id,
                Completion<vostrand::Bytes> done) const override;

 private:
  PostgresBackupStore::Timeouts timeouts_;
};

}  // namespace pelmora
