// Backing up (on request and automatically after changes) and restoring a
// backup by merging it into the accounts and labels.
#include "PelmoraApp/Model/AppModel.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/CloudBackupDatabase.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Unicode.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora {

using appmodel::backupDelaySeconds;
using appmodel::collationLocale;
using appmodel::qs;
using appmodel::trimmedText;
using appmodel::wipeText;
using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

constexpr double backupRetrySeconds = 60;

// Wipes a secret text when it goes out of scope, however the scope is left.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipeText(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

// A secret text that the steps of one action share, in place of a copy each:
// wiped when the last of them lets go, however the action ends.
std::shared_ptr<std::string> sharedSecret() {
  return std::shared_ptr<std::string>(new std::string, [](std::string* text) {
    wipeText(*text);
    delete text;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Backing up

void AppModel::createCloudBackup() {
  authorizeSensitive(L10n::key("Maak een backup van je 2FA-sleutels"), [this] { performCloudBackup(); });
}

void AppModel::setCloudAutoBackup(bool enabled) {
  if (!enabled) {
    preferences_.setCloudAutoBackup(false);
    setCloudAutoBackupEnabled(false);
    cancelAutoBackup();
    preferences_.setCloudBackupPending(false);
    return;
  }
  authorizeSensitive(L10n::key("Schakel automatische cloudbackups in"), [this] {
    preferences_.setCloudAutoBackup(true);
    setCloudAutoBackupEnabled(true);
    if (cloudHasRecoveryKey_) {
      scheduleAutoBackup(backupDelaySeconds, true);
    } else if (cloudBusy_) {
      // The first backup cannot start beside the running work, and must not
      // be lost: pending until that work ends, and then at once.
      if (cloudConnectionString_) preferences_.setCloudBackupPending(true);
      backupWhenIdle_ = true;
    } else {
      // The first backup makes the recovery key: at once, not after a delay.
      performCloudBackup();
    }
  });
}

void AppModel::performWaitingBackup() {
  // Other work that started meanwhile ends later, and this waits for that.
  if (!backupWhenIdle_ || cloudBusy_) return;
  backupWhenIdle_ = false;
  performCloudBackup();
}

void AppModel::cancelAutoBackup() {
  if (autoBackupTask_) autoBackupTask_->cancel();
  autoBackupTask_.reset();
  backupWhenIdle_ = false;
}

void AppModel::performCloudBackup() {
  if (cloudBusy_ || !cloudConnectionString_) return;
  if (!parsedConnectionName(*cloudConnectionString_)) return;
  setCloudBusy(true);
  // A waiting automatic backup is absorbed by this one.
  cancelAutoBackup();

  vostrand::Bytes sealed;
  try {
    // A backup of a list that is not the vault's would become the newest
    // backup with accounts missing from it.
    if (accountsState_ != AccountsState::loaded && !readAccounts(ReadReport::nothing)) {
      std::rethrow_exception(accountsFailure_);
    }
    std::string key;
    WipeOnExit keyWipe(key);
    if (auto stored = readCloudItem(cloudRecoveryKey)) {
      WipeOnExit storedWipe(*stored);
      key = vostrand::CloudBackupCrypto::normalizeRecoveryKey(*stored);
    } else {
      // None yet (or an item that is no text): this backup makes it, and it
      // stays stored even when the upload fails.
      key = vostrand::CloudBackupCrypto::newRecoveryKey();
      writeCloudItem(cloudRecoveryKey, key);
      setCloudHasRecoveryKey(true);
    }
    std::vector<vostrand::BackupLabel> labels;
    labels.reserve(labels_.size());
    for (const auto& label : labels_) {
      labels.emplace_back(label.id, label.name.toStdString(), label.color.rawValue().toStdString());
    }
    std::map<std::string, UUID> assignments;
    for (const auto& [accountID, labelID] : labelAssignments_) assignments.emplace(accountID.toStdString(), labelID);
    std::vector<UUID> order;
    order.reserve(accounts_.size());
    for (const auto& account : accounts_) order.push_back(account.id);
    const vostrand::BackupSnapshot snapshot(accounts_, std::move(labels), std::move(assignments), std::move(order),
                                            clock_.now());
    sealed = vostrand::CloudBackupCrypto::seal(snapshot, key);
    // What the database could store but no restore would open.
    if (sealed.size() > vostrand::CloudBackupCrypto::maximumEnvelopeSize) {
      throw vostrand::CloudBackupError(vostrand::CloudBackupError::backupTooLarge);
    }
  } catch (...) {
    finishCloudBackup(std::current_exception(), {});
    return;
  }

  QPointer<AppModel> weak(this);
  cloudDatabase_->upload(*cloudConnectionString_, std::move(sealed),
                         [weak](WorkOutcome<std::vector<RemoteBackup>> outcome) {
                           if (!weak) return;
                           if (outcome.succeeded()) {
                             weak->finishCloudBackup(nullptr, std::move(outcome.value()));
                           } else {
                             weak->finishCloudBackup(outcome.error(), {});
                           }
                         });
}

void AppModel::finishCloudBackup(const std::exception_ptr& failure, std::vector<RemoteBackup> backups) {
  if (!failure) {
    setCloudBackups(std::move(backups));
    setCloudConnectionHealthy(true);
    setCloudConnectionChecked(true);
    preferences_.setCloudBackupPending(false);
    setCloudMessage(QString::fromUtf8(L10n::key("Backup gemaakt · bewaar je herstelsleutel veilig")));
  } else {
    setCloudConnectionHealthy(false);
    setCloudConnectionChecked(true);
    setCloudMessage(cloudError(failure));
    // The pending flag stays as it was; only automatic backups try again.
    if (cloudAutoBackupEnabled_) scheduleAutoBackup(backupRetrySeconds, false);
  }
  setCloudBusy(false);
}

void AppModel::scheduleAutoBackup(double seconds, bool markPending) {
  // Changes made while automatic backups are off leave nothing pending.
  if (!preferences_.cloudAutoBackup() || !cloudConnectionString_) return;
  if (markPending) preferences_.setCloudBackupPending(true);
  if (autoBackupTask_) autoBackupTask_->cancel();
  QPointer<AppModel> weak(this);
  // The wait goes on while the machine sleeps: a backup due during a sleep
  // runs when it wakes, not a sleep's length later.
  autoBackupTask_ = scheduler_.afterIncludingSleep(seconds, [weak, seconds] {
    if (!weak) return;
    if (weak->cloudBusy_) {
      weak->scheduleAutoBackup(seconds, false);
    } else {
      weak->performCloudBackup();
    }
  });
}

// ---------------------------------------------------------------------------
// Restoring

void AppModel::restoreCloudBackup(const UUID& id, const QString& recoveryKey) {
  if (cloudBusy_ || !cloudConnectionString_) return;
  if (!parsedConnectionName(*cloudConnectionString_)) return;
  setCloudBusy(true);
  setCloudMessage(std::nullopt);

  // Held by the download's completion and then by the action behind the
  // owner's verification, and wiped when the restore ends, whichever way.
  const std::shared_ptr<std::string> key = sharedSecret();
  try {
    std::string typed = recoveryKey.toStdString();
    WipeOnExit typedWipe(typed);
    if (!vostrand::Unicode::trimmed(typed).empty()) {
      *key = vostrand::CloudBackupCrypto::normalizeRecoveryKey(typed);
    } else {
      auto stored = readCloudItem(cloudRecoveryKey);
      if (!stored) throw vostrand::CloudBackupError(vostrand::CloudBackupError::invalidRecoveryKey);
      WipeOnExit storedWipe(*stored);
      *key = vostrand::CloudBackupCrypto::normalizeRecoveryKey(*stored);
    }
  } catch (...) {
    setCloudBusy(false);
    setCloudMessage(cloudError(std::current_exception()));
    return;
  }

  QPointer<AppModel> weak(this);
  cloudDatabase_->download(*cloudConnectionString_, id, [weak, key](WorkOutcome<vostrand::Bytes> outcome) {
    if (!weak) return;
    AppModel& model = *weak;
    std::optional<vostrand::BackupSnapshot> snapshot;
    try {
      snapshot.emplace(vostrand::CloudBackupCrypto::open(outcome.value(), *key));
    } catch (...) {
      model.setCloudBusy(false);
      model.setCloudMessage(model.cloudError(std::current_exception()));
      return;
    }
    // The database work is over; waiting for the owner does not count as busy.
    model.setCloudBusy(false);
    // The opened backup lives only in this action: dropped with it when the
    // verification fails or another one is still running.
    model.authorizeSensitive(L10n::key("Herstel sleutels uit cloudbackup"),
                             [&model, snapshot = std::move(*snapshot), key] {
                               model.applyCloudSnapshot(snapshot, *key);
                             });
  });
}

void AppModel::applyCloudSnapshot(const vostrand::BackupSnapshot& snapshot, const std::string& recoveryKey) {
  std::int64_t added = 0;
  try {
    added = mergeCloudSnapshot(snapshot);
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
    return;
  }
  // The key that opened the backup is kept only when none is stored: a stored
  // key is never replaced, so later backups keep using it.
  try {
    auto stored = cloudKeychain_.read(cloudRecoveryKey.toStdString(), true);
    if (stored) {
      vostrand::Crypto::wipe(stored->data(), stored->size());
    } else {
      writeCloudItem(cloudRecoveryKey, recoveryKey);
      setCloudHasRecoveryKey(true);
    }
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
    return;
  }
  setCloudMessage(L10n::tr("accounts.restored.count", static_cast<long long>(added)));
}

std::int64_t AppModel::mergeCloudSnapshot(const vostrand::BackupSnapshot& snapshot) {
  // The order and the labels are merged with the list, which must be the vault's.
  if (accountsState_ != AccountsState::loaded && !readAccounts(ReadReport::nothing)) {
    std::rethrow_exception(accountsFailure_);
  }
  // The order the user sees now stays in front.
  std::vector<UUID> order;
  order.reserve(accounts_.size());
  for (const auto& account : accounts_) order.push_back(account.id);

  const std::vector<OTPAccount> added = vault_.addMissing(snapshot.accounts);
  refresh();

  // Backup account -> the first model account of exactly the same identity.
  // One that the vault took for a duplicate but that differs (letter case,
  // algorithm, digits, period) finds none: its label and place are dropped.
  using Identity = std::tuple<std::string, std::string, std::string, vostrand::OTPAlgorithm, std::int64_t, std::int64_t>;
  auto identity = [](const OTPAccount& account) {
    return Identity{account.issuer, account.name, account.secret, account.algorithm, account.digits, account.period};
  };
  std::map<Identity, UUID> firstWithIdentity;
  for (const auto& account : accounts_) firstWithIdentity.emplace(identity(account), account.id);
  std::unordered_map<UUID, UUID> accountMap;
  for (const auto& account : snapshot.accounts) {
    if (const auto found = firstWithIdentity.find(identity(account)); found != firstWithIdentity.end()) {
      accountMap.insert_or_assign(account.id, found->second);
    }
  }

  // Backup label -> the local label of the same name, or a new one.
  QCollator collator(collationLocale());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  auto labels = labels_;
  std::unordered_map<UUID, UUID> labelMap;
  for (const auto& backupLabel : snapshot.labels) {
    const QString name = trimmedText(qs(backupLabel.name));
    if (name.isEmpty()) continue;
    const auto same = std::find_if(labels.begin(), labels.end(),
                                   [&](const KeyLabel& label) { return collator.compare(label.name, name) == 0; });
    if (same != labels.end()) {
      labelMap.insert_or_assign(backupLabel.id, same->id);
      continue;
    }
    UUID id = backupLabel.id;
    while (std::any_of(labels.begin(), labels.end(), [&](const KeyLabel& label) { return label.id == id; })) {
      id = UUID::random();
    }
    const LabelColor color = LabelColor::fromRawValue(qs(backupLabel.color)).value_or(LabelColor::orange());
    labels.push_back(KeyLabel{id, name, color});
    labelMap.insert_or_assign(backupLabel.id, id);
  }
  setLabels(std::move(labels));

  // An account that has a label keeps it.
  auto assignments = labelAssignments_;
  for (const auto& [accountText, labelID] : snapshot.labelAssignments) {
    const auto accountID = UUID::parse(accountText);
    if (!accountID) continue;
    const auto account = accountMap.find(*accountID);
    const auto label = labelMap.find(labelID);
    if (account == accountMap.end() || label == labelMap.end()) continue;
    assignments.emplace(qs(account->second.uuidString()), label->second);
  }
  setLabelAssignments(std::move(assignments));
  persistLabels();

  std::unordered_set<UUID> placed(order.begin(), order.end());
  for (const auto& backupID : snapshot.order) {
    const auto mapped = accountMap.find(backupID);
    if (mapped == accountMap.end() || !placed.insert(mapped->second).second) continue;
    order.push_back(mapped->second);
  }
  QStringList ids;
  ids.reserve(static_cast<qsizetype>(order.size()));
  for (const auto& id : order) ids.append(qs(id.uuidString()));
  preferences_.setAccountOrder(ids);
  refresh();
  requestBackup();
  return static_cast<std::int64_t>(added.size());
}

}  // namespace pelmora
