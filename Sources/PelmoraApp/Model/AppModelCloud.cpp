// The cloud backup's settings in the keychain, the connection to the user's
// database, and the stored secrets the user may copy.
#include "PelmoraApp/Model/AppModel.h"

#include <QPointer>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/CloudBackupDatabase.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {

using appmodel::backupDelaySeconds;
using appmodel::qs;
using appmodel::wipeText;

namespace {

// How long copied cloud secrets (a connection string, the recovery key) stay.
constexpr std::int64_t cloudClipboardSeconds = 30;

}  // namespace

// ---------------------------------------------------------------------------
// Published state

void AppModel::setCloudConnectionName(std::optional<QString> name) {
  // Each setter stores its value and then emits its own change signal, so bindings update field by
  // field.
  cloudConnectionName_ = std::move(name);
  emit cloudConnectionNameChanged();
}
void AppModel::setCloudPendingConnectionName(std::optional<QString> name) {
  cloudPendingConnectionName_ = std::move(name);
  emit cloudPendingConnectionNameChanged();
}
void AppModel::setCloudConnectionHealthy(bool healthy) {
  cloudConnectionHealthy_ = healthy;
  emit cloudConnectionHealthyChanged();
}
void AppModel::setCloudConnectionChecked(bool checked) {
  cloudConnectionChecked_ = checked;
  emit cloudConnectionCheckedChanged();
}
void AppModel::setCloudBackups(std::vector<RemoteBackup> backups) {
  cloudBackups_ = std::move(backups);
  emit cloudBackupsChanged();
}
void AppModel::setCloudMessage(std::optional<QString> message) {
  cloudMessage_ = std::move(message);
  emit cloudMessageChanged();
}
void AppModel::setCloudBusy(bool busy) {
  cloudBusy_ = busy;
  emit cloudBusyChanged();
  // Once the work that ends here has finished reporting its outcome.
  if (!busy && backupWhenIdle_) {
    // A functor queued with this as its context is dropped if the model is destroyed before it
    // runs.
    QMetaObject::invokeMethod(this, [this] { performWaitingBackup(); }, Qt::QueuedConnection);
  }
}
void AppModel::setCloudHasRecoveryKey(bool hasKey) {
  cloudHasRecoveryKey_ = hasKey;
  emit cloudHasRecoveryKeyChanged();
}
void AppModel::setCloudAutoBackupEnabled(bool enabled) {
  cloudAutoBackupEnabled_ = enabled;
  emit cloudAutoBackupEnabledChanged();
}

// ---------------------------------------------------------------------------
// The stored settings

std::optional<QString> AppModel::parsedConnectionName(const QString& connectionString) const {
  // connectionName throws for a string it cannot parse; any such failure becomes nullopt here.
  try {
    return cloudDatabase_->connectionName(connectionString);
  } catch (...) {
    return std::nullopt;
  }
}

// Keychain errors propagate to the caller. The raw bytes are wiped once copied, and text that is
// not valid UTF-8 is wiped and treated as missing.
std::optional<std::string> AppModel::readCloudItem(const QString& key) const {
  auto bytes = cloudKeychain_.read(key.toStdString(), true);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  vostrand::Crypto::wipe(bytes->data(), bytes->size());
  if (!vostrand::Unicode::isValidUTF8(text)) {
    wipeText(text);
    return std::nullopt;
  }
  return text;
}

void AppModel::writeCloudItem(const QString& key, const std::string& text) const {
  cloudKeychain_.write(vostrand::byteView(text), key.toStdString(), true);
}

// Cloud backup errors map by kind and keychain errors to a fixed text. A kind not listed in the
// switch, and every other failure, fall through to the database's own description, or to the
// generic connection message when it has none.
QString AppModel::cloudError(const std::exception_ptr& failure) const {
  try {
    std::rethrow_exception(failure);
  } catch (const vostrand::CloudBackupError& error) {
    switch (error.kind()) {
      case vostrand::CloudBackupError::invalidRecoveryKey:
        return QString::fromUtf8(L10n::key("De herstelsleutel moet 64 hexadecimale tekens bevatten."));
      case vostrand::CloudBackupError::unsupportedVersion:
        return QString::fromUtf8(L10n::key("Deze backup is gemaakt met een nieuwere versie van Pelmora."));
      case vostrand::CloudBackupError::invalidBackup:
        return QString::fromUtf8(L10n::key("De backup kan niet worden ontsleuteld. Controleer de herstelsleutel."));
      case vostrand::CloudBackupError::backupTooLarge:
        return QString::fromUtf8(L10n::key("De backup is te groot om veilig te verwerken."));
    }
  } catch (const vostrand::KeychainError&) {
    return QString::fromUtf8(L10n::key("Keychain kon de cloudinstellingen niet bewaren of lezen."));
  } catch (...) {
  }
  if (auto text = cloudDatabase_->describe(failure)) return *text;
  return QString::fromUtf8(L10n::key("Databaseverbinding mislukt. Controleer adres, wachtwoord, TLS en tabelrechten."));
}

// The first exception stops the rest of the load: a stored connection that no longer parses leaves
// the recovery key flag and the pending name as they were.
void AppModel::loadCloudConfiguration() {
  setCloudAutoBackupEnabled(preferences_.cloudAutoBackup());
  try {
    // A stored value that is no UTF-8 counts as none; one that no longer parses
    // (edited by hand) fails the load like an unreadable keychain.
    if (const auto connection = readCloudItem(cloudConnectionKey)) {
      const QString text = qs(*connection);
      // Parsing comes before anything is assigned, so a failure leaves neither the string nor the
      // name half set.
      const QString name = cloudDatabase_->connectionName(text);
      cloudConnectionString_ = text;
      setCloudConnectionName(name);
    }
    // Only whether the key exists matters here; its bytes do not stay behind.
    auto recoveryKey = cloudKeychain_.read(cloudRecoveryKey.toStdString(), true);
    if (recoveryKey) vostrand::Crypto::wipe(recoveryKey->data(), recoveryKey->size());
    setCloudHasRecoveryKey(recoveryKey.has_value());
    if (const auto pending = readCloudItem(cloudPendingConnectionKey)) {
      // A remembered connection that does not parse is ignored quietly, unlike the active one.
      if (auto name = parsedConnectionName(qs(*pending))) setCloudPendingConnectionName(std::move(name));
    }
  } catch (...) {
    setCloudMessage(QString::fromUtf8(L10n::key("Cloudbackupinstellingen kunnen niet uit Keychain worden gelezen.")));
  }
}

// ---------------------------------------------------------------------------
// The connection

void AppModel::refreshCloudBackups() {
  // Skips when work is already running, when there is no connection, or when the stored string no
  // longer parses.
  if (cloudBusy_ || !cloudConnectionString_) return;
  if (!parsedConnectionName(*cloudConnectionString_)) return;
  setCloudBusy(true);
  QPointer<AppModel> weak(this);
  cloudDatabase_->prepareAndList(*cloudConnectionString_, [weak](WorkOutcome<std::vector<RemoteBackup>> outcome) {
    if (!weak) return;
    AppModel& model = *weak;
    if (outcome.succeeded()) {
      model.setCloudBackups(std::move(outcome.value()));
      model.setCloudConnectionHealthy(true);
      model.setCloudConnectionChecked(true);
      model.setCloudMessage(QString::fromUtf8(L10n::key("Backups bijgewerkt")));
    } else {
      model.setCloudConnectionHealthy(false);
      model.setCloudConnectionChecked(true);
      model.setCloudMessage(model.cloudError(outcome.error()));
    }
    // Clearing busy comes last, so a waiting backup queued by setCloudBusy sees the updated
    // connection state.
    model.setCloudBusy(false);
  });
}

void AppModel::connectCloud(const QString& connectionString) {
  if (cloudBusy_) return;
  QString name;
  try {
    // Parsing before authorization gives a malformed string its message without an authorization
    // prompt.
    name = cloudDatabase_->connectionName(connectionString);
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
    return;
  }
  authorizeSensitive(L10n::key("Verbind een database voor versleutelde backups"),
                     [this, connectionString, name] { startCloudConnection(connectionString, name); });
}

void AppModel::startCloudConnection(const QString& connectionString, const QString& name) {
  // Busy is checked again because authorization completes later, by which time other cloud work
  // may have started.
  if (cloudBusy_) return;
  setCloudBusy(true);
  setCloudMessage(std::nullopt);
  QPointer<AppModel> weak(this);
  cloudDatabase_->prepareAndList(connectionString, [weak, connectionString,
                                                    name](WorkOutcome<std::vector<RemoteBackup>> outcome) {
    if (!weak) return;
    AppModel& model = *weak;
    std::exception_ptr failure = outcome.error();
    if (!failure) {
      try {
        // Exactly as given, untrimmed: it is what worked.
        model.writeCloudItem(cloudConnectionKey, connectionString.toStdString());
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      // A connection that was already in force stays so, healthy flag included.
      if (!model.cloudConnectionString_) model.setCloudConnectionHealthy(false);
      model.setCloudConnectionChecked(true);
      model.setCloudMessage(model.cloudError(failure));
      model.setCloudBusy(false);
      return;
    }
    model.cloudConnectionString_ = connectionString;
    model.setCloudConnectionName(name);
    model.setCloudConnectionHealthy(true);
    model.setCloudConnectionChecked(true);
    // The revision changes on every successful connect, even when the name stays the same.
    ++model.cloudConnectionRevision_;
    emit model.cloudConnectionRevisionChanged();
    try {
      model.cloudKeychain_.deleteItem(cloudPendingConnectionKey.toStdString(), true);
    } catch (...) {
      // A remembered connection left behind is harmless: it is connected now.
    }
    model.setCloudPendingConnectionName(std::nullopt);
    // Emptiness is read before the list is moved out of the outcome.
    const bool empty = outcome.value().empty();
    model.setCloudBackups(std::move(outcome.value()));
    model.setCloudMessage(QString::fromUtf8(empty ? L10n::key("Verbonden · backuptabel is klaar")
                                                  : L10n::key("Verbonden · bestaande backups gevonden")));
    // With auto backup on, a backup is scheduled backupDelaySeconds after connecting.
    if (model.cloudAutoBackupEnabled_) model.scheduleAutoBackup(backupDelaySeconds, true);
    model.setCloudBusy(false);
  });
}

// Only parses the string before storing it; no connection is tried, and an unparsable string is
// never written.
void AppModel::rememberPendingCloudConnection(const QString& connectionString) {
  try {
    const QString name = cloudDatabase_->connectionName(connectionString);
    writeCloudItem(cloudPendingConnectionKey, connectionString.toStdString());
    setCloudPendingConnectionName(name);
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
  }
}

// The stored string goes through connectCloud, so it is parsed and authorized again; when none is
// stored, nothing happens.
void AppModel::connectPendingCloudConnection() {
  std::optional<std::string> pending;
  try {
    pending = readCloudItem(cloudPendingConnectionKey);
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
    return;
  }
  if (pending) connectCloud(qs(*pending));
}

void AppModel::copyPendingCloudConnection() {
  authorizeSensitive(L10n::key("Kopieer de opgeslagen databaseverbinding"), [this] {
    std::optional<std::string> pending;
    try {
      pending = readCloudItem(cloudPendingConnectionKey);
    } catch (...) {
      setCloudMessage(cloudError(std::current_exception()));
      return;
    }
    if (!pending) return;
    // The copy stays on the clipboard for cloudClipboardSeconds, and the local string is wiped
    // right after.
    copy(*pending, cloudClipboardSeconds);
    wipeText(*pending);
    showNotice(L10n::key("Verbinding gekopieerd · klembord wordt na 30 seconden gewist"));
  });
}

void AppModel::disconnectCloud() {
  authorizeSensitive(L10n::key("Verbreek de cloudbackupverbinding"), [this] {
    try {
      // The keychain item is deleted first; if that fails, the connection state is left untouched.
      cloudKeychain_.deleteItem(cloudConnectionKey.toStdString(), true);
    } catch (...) {
      setCloudMessage(cloudError(std::current_exception()));
      return;
    }
    cloudConnectionString_.reset();
    setCloudConnectionName(std::nullopt);
    setCloudConnectionHealthy(false);
    setCloudConnectionChecked(false);
    setCloudBackups({});
    // Auto backup and any pending backup are switched off, so no backup is attempted without a
    // connection; the recovery key and a remembered connection are kept.
    cancelAutoBackup();
    preferences_.setCloudAutoBackup(false);
    preferences_.setCloudBackupPending(false);
    setCloudAutoBackupEnabled(false);
    setCloudMessage(QString::fromUtf8(L10n::key("Verbinding verwijderd · backups en herstelsleutel blijven bewaard")));
  });
}

// ---------------------------------------------------------------------------
// The recovery key

void AppModel::copyCloudRecoveryKey() {
  authorizeSensitive(L10n::key("Toon je cloudbackup-herstelsleutel"), [this] {
    std::optional<std::string> key;
    try {
      key = readCloudItem(cloudRecoveryKey);
    } catch (...) {
      setCloudMessage(cloudError(std::current_exception()));
      return;
    }
    // A missing key, and one that is not valid UTF-8, both show the invalid recovery key message.
    if (!key) {
      setCloudMessage(cloudError(std::make_exception_ptr(
          vostrand::CloudBackupError(vostrand::CloudBackupError::invalidRecoveryKey))));
      return;
    }
    copy(*key, cloudClipboardSeconds);
    wipeText(*key);
    showNotice(L10n::key("Herstelsleutel gekopieerd · klembord wordt na 30 seconden gewist"));
  });
}

}  // namespace pelmora
