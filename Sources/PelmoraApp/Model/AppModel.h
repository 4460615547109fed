#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Model/KeyLabel.h"
#include "PelmoraApp/Model/RemoteBackup.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Backup/BackupSnapshot.h"
#include "VostrandCore/Foundation/Clock.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/UUID.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Safety/SensitiveActionWindow.h"

namespace vostrand {
class AgentBroker;
class LocalAPI;
class Vault;
}  // namespace vostrand

namespace pelmora {

class ApprovalNotifications;
class CloudBackupDatabase;
class KeyringMonitor;
class MainWindowPresenter;
class OwnerAuthenticator;
class PasswordPrompt;
class Preferences;
class ScheduledWork;
class Scheduler;
class SessionMonitor;
class WritablePasteboard;

// Everything the model talks to. Null members get the application's own
// (the shared vault, the system clock, Qt timers, the standard preferences,
// the desktop's notification server, PAM asking through the password prompt,
// the system clipboard, the desktop session). Non-null ones must outlive the
// model. What the model cannot make itself the shell plugs in, and it is
// required: the window presenter, the password prompt (unless an owner
// authenticator is given) and the cloud-backup database.
struct AppModelDependencies {
  vostrand::Vault* vault = nullptr;
  const vostrand::Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  Preferences* preferences = nullptr;
  ApprovalNotifications* notifications = nullptr;
  MainWindowPresenter* windowPresenter = nullptr;
  OwnerAuthenticator* ownerAuthenticator = nullptr;
  // Where PAM asks for the password (the shell's sheet).
  PasswordPrompt* passwordPrompt = nullptr;
  std::shared_ptr<WritablePasteboard> pasteboard;
  SessionMonitor* sessionMonitor = nullptr;
  // The desktop's keyring: its unlock prompt and word of its changes.
  KeyringMonitor* keyring = nullptr;
  // The keychain of the cloud settings; none: the bundle identifier's service.
  std::optional<vostrand::KeychainStore> cloudKeychain;
  std::uint16_t port = 38423;
  std::chrono::milliseconds approvalTimeout = std::chrono::seconds(60);
  // The user's backup database (the application plugs in its PostgreSQL one).
  std::shared_ptr<CloudBackupDatabase> cloudDatabase;
};

// The application's one model: accounts, labels and their order, copying, the
// agent broker and the local API, the queue of agent approvals, owner
// verification and the cloud-backup state. Lives on the main thread and takes no
// lock; everything that arrives from elsewhere (the timer, desktop events, owner
// authentication replies, approval requests from the local API) reaches it as
// work posted to the main thread.
//
// Every published property has a change signal, emitted on every assignment,
// also when the value did not change.
//
// One class, one file per concern: each group below names the file that holds
// its code (AppModel.cpp holds construction and the error message).
class AppModel final : public QObject {
  Q_OBJECT

 public:
  using Dependencies = AppModelDependencies;

  // Loads the labels and their assignments, removes the legacy "security-mode";
  // reads no accounts and starts nothing. A preferences file that could not be
  // read, and later a failed write to it, become errorMessage. Main thread. Throws
  // std::invalid_argument when a required collaborator is missing.
  explicit AppModel(Dependencies dependencies = {}, QObject* parent = nullptr);
  // Denies the approval requests still waiting, so no connection waits for a
  // model that is gone.
  ~AppModel() override;

  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  // The main window's error alert clears it.
  void setErrorMessage(std::optional<QString> message);

  // ---- Start-up and the clock (AppModelStart.cpp) ----
  // Once per model: cloud settings, notification handlers, session safety,
  // accounts, the broker and the local API, the 1-second clock. Later calls do
  // nothing. Failures become errorMessage and leave the agent features off.
  void start();
  vostrand::Date now() const { return now_; }
  // The model's clock: views that compare with the current moment rather
  // than with the ticking now() read it.
  const vostrand::Clock& clock() const { return clock_; }
  bool apiRunning() const { return apiRunning_; }
  const QString& agentServerFingerprint() const { return agentServerFingerprint_; }

  // ---- Accounts and their order (AppModelAccounts.cpp) ----
  static inline const QString orderKey = QStringLiteral("account-order-v1");

  // Whether accounts() is what the vault holds. Before start() nothing was
  // read; a keyring that is locked, or a vault that cannot be read for another
  // reason, leaves accounts() as it was (empty at start), which then is not
  // the vault's content.
  enum class AccountsState { unread, loaded, locked, unreadable };

  const std::vector<vostrand::OTPAccount>& accounts() const { return accounts_; }
  AccountsState accountsState() const { return accountsState_; }
  // Why the accounts cannot be read (unreadable, locked); empty otherwise.
  const QString& accountsProblem() const { return accountsProblem_; }
  // Reads the vault's accounts; a failure becomes errorMessage.
  void refresh();
  // Asks the desktop to unlock the keyring through its own prompt; the
  // accounts are read again when it has been unlocked, by anyone.
  void unlockKeyring();
  void moveAccount(const vostrand::UUID& movedID, const vostrand::UUID& targetID);
  void moveAccount(const vostrand::UUID& id, int offset);
  std::vector<vostrand::OTPAccount> filteredAccounts(const QString& search) const;
  // The number added; none on failure (errorMessage says why).
  std::optional<std::int64_t> importAccounts(const std::vector<vostrand::OTPAccount>& candidates,
                                             std::optional<vostrand::UUID> labelID);
  // The id under which the account is now stored; none on failure.
  std::optional<vostrand::UUID> save(const vostrand::OTPAccount& account, bool editing);
  // Deletes after owner verification.
  void deleteAccount(const vostrand::OTPAccount& account);
  // Switches agent access after owner verification.
  void setAgentAccess(bool enabled, const vostrand::OTPAccount& account);

  // ---- Labels (AppModelLabels.cpp) ----
  static inline const QString labelsKey = QStringLiteral("key-labels-v1");
  static inline const QString labelAssignmentsKey = QStringLiteral("key-label-assignments-v1");

  const std::vector<KeyLabel>& labels() const { return labels_; }
  const std::map<QString, vostrand::UUID>& labelAssignments() const { return labelAssignments_; }
  std::optional<KeyLabel> label(const vostrand::OTPAccount& account) const;
  // None removes the account's label; an id that names no label changes nothing.
  void setLabel(std::optional<vostrand::UUID> labelID, const vostrand::UUID& accountID);
  // Creates (no id, or an unknown id) or changes a label; false with errorMessage
  // for an empty or duplicate name.
  bool saveLabel(std::optional<vostrand::UUID> id, const QString& name, const LabelColor& color);
  // Whether a label other than `except` already has this name (trimmed, ignoring
  // case in the user's locale): the rule saveLabel refuses by.
  bool labelNameTaken(const QString& name, std::optional<vostrand::UUID> except) const;
  void deleteLabel(const vostrand::UUID& id);

  // ---- Agents and their approvals (AppModelAgents.cpp) ----
  // An agent's code request waiting for the user. The texts are as the agent and
  // the vault gave them: clean them with SafeDisplay before showing them.
  struct ApprovalRequest {
    vostrand::UUID id;
    std::string agentName;
    std::string agentFingerprint;
    std::string accountLabel;
    vostrand::UUID accountID;
    std::string purpose;
    // Releases the waiting request with the user's decision.
    std::function<void(bool approved)> answer;
  };

  const std::vector<vostrand::AgentRecord>& brokerAgents() const { return brokerAgents_; }
  const std::vector<vostrand::PendingPairing>& pendingPairings() const { return pendingPairings_; }
  const std::vector<vostrand::AuditEvent>& auditEvents() const { return auditEvents_; }
  const std::optional<ApprovalRequest>& activeApproval() const { return activeApproval_; }
  // The allow (true) and deny (false) controls of the request on screen.
  void answerActiveApproval(bool approved);
  // Answers the request on screen when it has this id; anything else is ignored.
  void decideApproval(const vostrand::UUID& id, bool approved);
  // After owner verification:
  void setGrant(vostrand::GrantMode mode, const vostrand::UUID& agentID, const vostrand::UUID& accountID,
                std::optional<vostrand::Date> expiresAt);
  void setAgentEnabled(bool enabled, const vostrand::UUID& agentID);
  void revokeAgent(const vostrand::UUID& agentID);
  void clearAudit();
  // Approving needs owner verification, refusing does not.
  void decidePairing(const vostrand::UUID& pairingID, bool approve);

  // ---- Owner verification (AppModelVerification.cpp) ----
  // Whole seconds left in the verification window (rounded up); 0 when closed.
  std::int64_t sensitiveSessionRemainingSeconds() const;
  // 0, 60, 300 or 900: stored, and the window closes. Any other value is ignored.
  void setVerificationWindow(int seconds);
  // Closes the verification window (also cancels the effect of a check in progress).
  void revokeSensitiveSession();

  // ---- Copying and notices (AppModelCopying.cpp) ----
  const std::optional<vostrand::UUID>& copiedAccountID() const { return copiedAccountID_; }
  const std::optional<QString>& notice() const { return notice_; }
  // Copies the account's current code; cleared after "clipboard-timeout".
  void copyCode(const vostrand::OTPAccount& account);
  // Copies a text; cleared after `clearAfter` seconds when still there (below 1:
  // never). A secret is marked for clipboard managers.
  void copy(const std::string& text, std::int64_t clearAfter, bool secret = true);
  // Shows a notice for 3 seconds; `text` is a key or an already localised text.
  void showNotice(const QString& text);

  // ---- Cloud backup (AppModelCloud.cpp: settings, connection, recovery key;
  //      AppModelCloudBackup.cpp: backing up and restoring) ----
  // Each action returns at once; outcomes arrive as the cloud properties, mostly
  // as cloudMessage (a key of the string tables or an already formatted text).
  // While one database operation runs (cloudBusy) another request is dropped.
  static inline const QString cloudConnectionKey = QStringLiteral("cloud-postgres-connection-v1");
  static inline const QString cloudRecoveryKey = QStringLiteral("cloud-backup-recovery-key-v1");
  static inline const QString cloudPendingConnectionKey = QStringLiteral("cloud-postgres-pending-v1");
  static inline const QString cloudBackupPendingKey = QStringLiteral("cloud-backup-pending-v1");

  const std::optional<QString>& cloudConnectionName() const { return cloudConnectionName_; }
  const std::optional<QString>& cloudPendingConnectionName() const { return cloudPendingConnectionName_; }
  bool cloudConnectionHealthy() const { return cloudConnectionHealthy_; }
  bool cloudConnectionChecked() const { return cloudConnectionChecked_; }
  std::int64_t cloudConnectionRevision() const { return cloudConnectionRevision_; }
  const std::vector<RemoteBackup>& cloudBackups() const { return cloudBackups_; }
  bool cloudBusy() const { return cloudBusy_; }
  const std::optional<QString>& cloudMessage() const { return cloudMessage_; }
  bool cloudHasRecoveryKey() const { return cloudHasRecoveryKey_; }
  bool cloudAutoBackupEnabled() const { return cloudAutoBackupEnabled_; }
  // Lists the backups of the connected database.
  void refreshCloudBackups();
  // After owner verification: tests the database (creating the backup table)
  // and, when that works, stores the connection string and uses it from now on.
  // A string that does not parse is reported at once, without verification.
  void connectCloud(const QString& connectionString);
  // Keeps a connection string that is not connected yet (a database being made).
  void rememberPendingCloudConnection(const QString& connectionString);
  // connectCloud() with the remembered connection string.
  void connectPendingCloudConnection();
  // After owner verification: the remembered connection string to the
  // clipboard, cleared after 30 seconds.
  void copyPendingCloudConnection();
  // After owner verification: forgets the connection and switches automatic
  // backups off; the backups in the database and the recovery key stay.
  void disconnectCloud();
  // After owner verification: the recovery key to the clipboard, cleared after
  // 30 seconds.
  void copyCloudRecoveryKey();
  // After owner verification: one backup now.
  void createCloudBackup();
  // Switching on asks for owner verification, switching off does not.
  void setCloudAutoBackup(bool enabled);
  // Downloads and opens the backup with the typed key (empty: the stored one),
  // then, after owner verification, merges it: what is missing is added,
  // nothing local is changed or removed.
  void restoreCloudBackup(const vostrand::UUID& id, const QString& recoveryKey);

 signals:
  void errorMessageChanged();
  // Start-up and the clock
  void nowChanged();
  void apiRunningChanged();
  void agentServerFingerprintChanged();
  // Accounts
  void accountsChanged();
  void accountsStateChanged();
  // Labels
  void labelsChanged();
  void labelAssignmentsChanged();
  // Agents and their approvals
  void brokerAgentsChanged();
  void pendingPairingsChanged();
  void auditEventsChanged();
  void activeApprovalChanged();
  // Owner verification: the window opened, closed or was revoked.
  void sensitiveActionWindowChanged();
  // Copying and notices
  void copiedAccountIDChanged();
  void noticeChanged();
  // Cloud backup
  void cloudConnectionNameChanged();
  void cloudPendingConnectionNameChanged();
  void cloudConnectionHealthyChanged();
  void cloudConnectionCheckedChanged();
  void cloudConnectionRevisionChanged();
  void cloudBackupsChanged();
  void cloudBusyChanged();
  void cloudMessageChanged();
  void cloudHasRecoveryKeyChanged();
  void cloudAutoBackupEnabledChanged();

 private:
  void reportFailure(const std::exception_ptr& failure);
  // Tells the user when the preferences could not be read at opening or a write
  // to them fails.
  void watchPreferences();

  // ---- Collaborators ----
  std::unique_ptr<Scheduler> ownScheduler_;
  std::unique_ptr<ApprovalNotifications> ownNotifications_;
  std::unique_ptr<OwnerAuthenticator> ownOwnerAuthenticator_;
  std::unique_ptr<SessionMonitor> ownSessionMonitor_;
  std::unique_ptr<KeyringMonitor> ownKeyring_;
  vostrand::Vault& vault_;
  const vostrand::Clock& clock_;
  Scheduler& scheduler_;
  Preferences& preferences_;
  ApprovalNotifications& notifications_;
  MainWindowPresenter& windowPresenter_;
  OwnerAuthenticator& ownerAuthenticator_;
  std::shared_ptr<WritablePasteboard> pasteboard_;
  SessionMonitor& sessionMonitor_;
  KeyringMonitor& keyring_;
  const vostrand::KeychainStore cloudKeychain_;
  const std::uint16_t port_;
  const std::chrono::milliseconds approvalTimeout_;
  const std::shared_ptr<CloudBackupDatabase> cloudDatabase_;

  std::optional<QString> errorMessage_;

  // ---- Start-up and the clock ----
  // Start-up's part that needs the vault: retired secrets, the broker and
  // its local API.
  void startAgents();
  // The keyring changed: accounts that could not be read are read again (and
  // start-up then finishes what waited for them).
  void keyringChanged();
  void setNow(vostrand::Date now);
  void setApiRunning(bool running);
  void setAgentServerFingerprint(QString fingerprint);

  vostrand::Date now_;
  bool apiRunning_ = false;
  QString agentServerFingerprint_;
  std::shared_ptr<ScheduledWork> timer_;
  // The agent features wait for a keyring that was locked at start.
  bool agentsWaitForKeyring_ = false;

  // ---- Accounts and their order ----
  // Which failures of reading the vault become errorMessage.
  enum class ReadReport { everything, allButLocked, nothing };
  // Reads the vault's accounts into the list, in display order. False when
  // the vault cannot be read: the list stays as it was, the state and
  // accountsProblem say why.
  bool readAccounts(ReadReport report);
  // True when accounts() is the vault's content, reading it when it is not
  // (the failure then becomes errorMessage).
  bool accountsReadable();
  void setAccounts(std::vector<vostrand::OTPAccount> accounts);
  void setAccountsState(AccountsState state, QString problem);
  // Shows the vault's accounts, given in stored order, in display order.
  void showInDisplayOrder(std::vector<vostrand::OTPAccount> stored);
  bool containsIgnoringCase(const QString& text, const QString& query) const;

  std::vector<vostrand::OTPAccount> accounts_;
  AccountsState accountsState_ = AccountsState::unread;
  QString accountsProblem_;
  // Why the vault could not be read at the last attempt.
  std::exception_ptr accountsFailure_;

  // ---- Labels ----
  void setLabels(std::vector<KeyLabel> labels);
  void setLabelAssignments(std::map<QString, vostrand::UUID> assignments);
  void loadLabels();
  void persistLabels();

  std::vector<KeyLabel> labels_;
  std::map<QString, vostrand::UUID> labelAssignments_;

  // ---- Agents and their approvals ----
  struct ApprovalHub;

  static std::shared_ptr<ApprovalHub> openApprovalHub();
  // Denies every request still waiting and lets no new one wait.
  void releaseWaitingApprovals();
  // The approval callback of the local API (runs on its connection threads).
  std::function<bool(const vostrand::AgentRecord&, const vostrand::OTPAccount&, const std::string&)>
  approvalHandOff();
  void setActiveApproval(std::optional<ApprovalRequest> request);
  void enqueueApproval(ApprovalRequest request);
  void presentApproval(ApprovalRequest request);
  void showNextApproval();
  void expireApproval(const vostrand::UUID& id);
  void refreshBrokerStatus();
  void brokerAction(const QString& reason, bool verify, std::function<void(vostrand::AgentBroker&)> call,
                    std::optional<QString> notice);

  std::shared_ptr<ApprovalHub> approvalHub_;
  std::shared_ptr<vostrand::AgentBroker> broker_;
  std::unique_ptr<vostrand::LocalAPI> api_;
  std::vector<vostrand::AgentRecord> brokerAgents_;
  std::vector<vostrand::PendingPairing> pendingPairings_;
  std::vector<vostrand::AuditEvent> auditEvents_;
  std::optional<ApprovalRequest> activeApproval_;
  std::vector<ApprovalRequest> approvalQueue_;

  // ---- Owner verification ----
  int verificationWindowSeconds() const;
  void authorizeSensitive(const QString& reason, std::function<void()> action);
  void observeSessionSafety();

  vostrand::SensitiveActionWindow sensitiveActionWindow_;
  bool sessionObserversInstalled_ = false;
  bool verifyingSensitiveAction_ = false;
  std::int64_t sensitiveAuthorizationGeneration_ = 0;
  double authFocusGraceUntil_ = 0;

  // ---- Copying and notices ----
  void setCopiedAccountID(std::optional<vostrand::UUID> id);
  void setNotice(std::optional<QString> notice);

  std::optional<vostrand::UUID> copiedAccountID_;
  std::optional<QString> notice_;

  // ---- Cloud backup ----
  void setCloudConnectionName(std::optional<QString> name);
  void setCloudPendingConnectionName(std::optional<QString> name);
  void setCloudConnectionHealthy(bool healthy);
  void setCloudConnectionChecked(bool checked);
  void setCloudBackups(std::vector<RemoteBackup> backups);
  void setCloudMessage(std::optional<QString> message);
  void setCloudBusy(bool busy);
  void setCloudHasRecoveryKey(bool hasKey);
  void setCloudAutoBackupEnabled(bool enabled);
  void loadCloudConfiguration();
  // "host / database", or none when the text is no valid connection string.
  std::optional<QString> parsedConnectionName(const QString& connectionString) const;
  // A cloud item as text: none when it is missing or no UTF-8. Throws KeychainError.
  std::optional<std::string> readCloudItem(const QString& key) const;
  void writeCloudItem(const QString& key, const std::string& text) const;
  // The text of the cloud status line for a failure.
  QString cloudError(const std::exception_ptr& failure) const;
  void startCloudConnection(const QString& connectionString, const QString& name);
  void performCloudBackup();
  // The backup that waited for the database work that has just ended.
  void performWaitingBackup();
  // Cancels the armed automatic backup and one waiting for the work to end.
  void cancelAutoBackup();
  void finishCloudBackup(const std::exception_ptr& failure, std::vector<RemoteBackup> backups);
  void scheduleAutoBackup(double seconds, bool markPending);
  void requestBackup() { scheduleAutoBackup(5, true); }
  void applyCloudSnapshot(const vostrand::BackupSnapshot& snapshot, const std::string& recoveryKey);
  // The number of accounts added; throws only what the vault throws, and then
  // has changed nothing itself.
  std::int64_t mergeCloudSnapshot(const vostrand::BackupSnapshot& snapshot);

  std::optional<QString> cloudConnectionName_;
  std::optional<QString> cloudPendingConnectionName_;
  bool cloudConnectionHealthy_ = false;
  bool cloudConnectionChecked_ = false;
  std::int64_t cloudConnectionRevision_ = 0;
  std::vector<RemoteBackup> cloudBackups_;
  bool cloudBusy_ = false;
  std::optional<QString> cloudMessage_;
  bool cloudHasRecoveryKey_ = false;
  bool cloudAutoBackupEnabled_ = false;
  std::optional<QString> cloudConnectionString_;
  std::shared_ptr<ScheduledWork> autoBackupTask_;
  // Automatic backups went on without a key while other database work ran:
  // the first backup, which makes the key, comes when that work ends.
  bool backupWhenIdle_ = false;
};

}  // namespace pelmora
