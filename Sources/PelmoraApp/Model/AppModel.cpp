#include "PelmoraApp/Model/AppModel.h"

#include <QCollator>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

#include "PelmoraApp/Model/ApprovalNotifications.h"
#include "PelmoraApp/Model/CloudBackupDatabase.h"
#include "PelmoraApp/Model/DesktopApprovalNotifications.h"
#include "PelmoraApp/Model/ErrorText.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/MainThread.h"
#include "PelmoraApp/Model/MainWindowPresenter.h"
#include "PelmoraApp/Model/OwnerAuthenticator.h"
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/QtPasteboard.h"
#include "PelmoraApp/Model/SafeDisplay.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "PelmoraApp/Model/SessionMonitor.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Unicode.h"
#include "VostrandCore/Keychain/Vault.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"
#include "VostrandCore/Safety/ClipboardPolicy.h"

namespace pelmora {

using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// The display length of names that come from outside.
constexpr std::int64_t displayLimit = 160;
// The longest clipboard delay whose nanoseconds fit an unsigned 64-bit count.
constexpr std::int64_t longestClipboardDelay = 18'446'744'073;
constexpr double focusGraceSeconds = 0.5;
constexpr double noticeSeconds = 3;
constexpr double copiedMarkSeconds = 2;
constexpr double backupDelaySeconds = 5;
constexpr double backupRetrySeconds = 60;
// How long copied cloud secrets (a connection string, the recovery key) stay.
constexpr std::int64_t cloudClipboardSeconds = 30;

QString qs(const std::string& text) { return QString::fromStdString(text); }

void wipeText(std::string& text) { vostrand::Crypto::wipe(text.data(), text.size()); }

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

// The error's text for the user. Anything foreign gets the generic sentence with its own text.
QString describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vostrand::Error& error) {
    return ErrorText::describe(error);
  } catch (const std::exception& error) {
    return L10n::tr("error.generic", QString::fromUtf8(error.what()));
  } catch (...) {
    return L10n::tr("error.generic", QStringLiteral("?"));
  }
}

// The user's locale for comparing names. The bare C locale has no collation
// rules (no numeric ordering): English rules stand in for it.
QLocale collationLocale() {
  const QLocale locale;
  return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

// Labels as a file browser orders names: case-insensitive, digit runs by value.
QCollator labelCollator() {
  QCollator collator(collationLocale());
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

QString trimmedText(const QString& text) { return qs(vostrand::Unicode::trimmed(text.toStdString())); }

bool sameIdentity(const OTPAccount& a, const OTPAccount& b) {
  return a.issuer == b.issuer && a.name == b.name && a.secret == b.secret && a.algorithm == b.algorithm &&
         a.digits == b.digits && a.period == b.period;
}

// The decision handed from the main thread to a connection thread that waits for
// it: a semaphore with a decision cell.
struct HandOff {
  std::mutex mutex;
  std::condition_variable signalled;
  bool released = false;
  bool decision = false;

  void signal(bool approved) {
    {
      std::lock_guard lock(mutex);
      if (released) return;  // a late answer after the deadline changes nothing
      decision = approved;
      released = true;
    }
    signalled.notify_all();
  }

  // The decision, or none when the deadline passed first.
  std::optional<bool> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!signalled.wait_for(lock, timeout, [&] { return released; })) {
      released = true;  // from now on an answer is stale
      return std::nullopt;
    }
    return decision;
  }
};

}  // namespace

// The requests waiting on connection threads, so that a model that goes away can
// release them at once.
struct AppModel::ApprovalHub {
  std::mutex mutex;
  bool closed = false;
  std::set<std::shared_ptr<HandOff>> waiting;
};

AppModel::AppModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      ownScheduler_(dependencies.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      ownNotifications_(dependencies.notifications
                            ? nullptr
                            : std::make_unique<DesktopApprovalNotifications>(
                                  QDBusConnection::sessionBus(),
                                  [this](std::function<void(bool)> reply) {
                                    sessionMonitor_.checkLocked(std::move(reply));
                                  })),
      ownWindowPresenter_(dependencies.windowPresenter ? nullptr : std::make_unique<WidgetMainWindowPresenter>()),
      ownOwnerAuthenticator_(dependencies.ownerAuthenticator ? nullptr : std::make_unique<PamOwnerAuthenticator>()),
      ownSessionMonitor_(dependencies.sessionMonitor ? nullptr : std::make_unique<SessionMonitor>()),
      vault_(dependencies.vault ? *dependencies.vault : vostrand::Vault::shared()),
      clock_(dependencies.clock ? *dependencies.clock : vostrand::SystemClock::shared()),
      scheduler_(dependencies.scheduler ? *dependencies.scheduler : *ownScheduler_),
      preferences_(dependencies.preferences ? *dependencies.preferences : Preferences::standard()),
      notifications_(dependencies.notifications ? *dependencies.notifications : *ownNotifications_),
      windowPresenter_(dependencies.windowPresenter ? *dependencies.windowPresenter : *ownWindowPresenter_),
      ownerAuthenticator_(dependencies.ownerAuthenticator ? *dependencies.ownerAuthenticator
                                                          : *ownOwnerAuthenticator_),
      pasteboard_(dependencies.pasteboard ? dependencies.pasteboard : std::make_shared<QtPasteboard>()),
      sessionMonitor_(dependencies.sessionMonitor ? *dependencies.sessionMonitor : *ownSessionMonitor_),
      cloudKeychain_(dependencies.cloudKeychain ? *dependencies.cloudKeychain
                                                : vostrand::KeychainStore(vostrand::bundleIdentifier, false)),
      port_(dependencies.port),
      approvalTimeout_(dependencies.approvalTimeout),
      cloudDatabase_(std::move(dependencies.cloudDatabase)),
      approvalHub_(std::make_shared<ApprovalHub>()) {
  if (!cloudDatabase_) throw std::invalid_argument("AppModel needs a cloud-backup database");
  now_ = clock_.now();
  if (preferences_.object(PreferenceKey::legacySecurityMode).isValid()) {
    preferences_.removeObject(PreferenceKey::legacySecurityMode);
  }
  loadLabels();
}

AppModel::~AppModel() {
  {
    std::lock_guard lock(approvalHub_->mutex);
    approvalHub_->closed = true;
    for (const auto& handOff : approvalHub_->waiting) handOff->signal(false);
  }
  // Stops the server while everything its connections use still exists.
  api_.reset();
  broker_.reset();
  if (timer_) timer_->cancel();
  if (autoBackupTask_) autoBackupTask_->cancel();
}

// ---------------------------------------------------------------------------
// Published setters

void AppModel::setAccounts(std::vector<OTPAccount> accounts) {
  accounts_ = std::move(accounts);
  emit accountsChanged();
}
void AppModel::setNow(vostrand::Date now) {
  now_ = now;
  emit nowChanged();
}
void AppModel::setErrorMessage(std::optional<QString> message) {
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}
void AppModel::setApiRunning(bool running) {
  apiRunning_ = running;
  emit apiRunningChanged();
}
void AppModel::setAgentServerFingerprint(QString fingerprint) {
  agentServerFingerprint_ = std::move(fingerprint);
  emit agentServerFingerprintChanged();
}
void AppModel::setCopiedAccountID(std::optional<UUID> id) {
  copiedAccountID_ = id;
  emit copiedAccountIDChanged();
}
void AppModel::setNotice(std::optional<QString> notice) {
  notice_ = std::move(notice);
  emit noticeChanged();
}
void AppModel::setLabels(std::vector<KeyLabel> labels) {
  labels_ = std::move(labels);
  emit labelsChanged();
}
void AppModel::setLabelAssignments(std::map<QString, UUID> assignments) {
  labelAssignments_ = std::move(assignments);
  emit labelAssignmentsChanged();
}
void AppModel::setActiveApproval(std::optional<ApprovalRequest> request) {
  activeApproval_ = std::move(request);
  emit activeApprovalChanged();
}
void AppModel::setCloudConnectionName(std::optional<QString> name) {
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
}
void AppModel::setCloudHasRecoveryKey(bool hasKey) {
  cloudHasRecoveryKey_ = hasKey;
  emit cloudHasRecoveryKeyChanged();
}
void AppModel::setCloudAutoBackupEnabled(bool enabled) {
  cloudAutoBackupEnabled_ = enabled;
  emit cloudAutoBackupEnabledChanged();
}

void AppModel::reportFailure(const std::exception_ptr& failure) { setErrorMessage(describe(failure)); }

// ---------------------------------------------------------------------------
// Start-up and the clock

void AppModel::start() {
  if (timer_) return;

  loadCloudConfiguration();
  if (cloudConnectionString_) refreshCloudBackups();

  QPointer<AppModel> weak(this);
  notifications_.openApproval = [weak](const UUID& id) {
    if (weak && weak->activeApproval_ && weak->activeApproval_->id == id) weak->windowPresenter_.revealForApproval();
  };
  notifications_.decideApproval = [weak](const UUID& id, bool approved) {
    if (weak) weak->decideApproval(id, approved);
  };

  observeSessionSafety();
  refresh();
  if (cloudAutoBackupEnabled_ && preferences_.cloudBackupPending()) scheduleAutoBackup(backupDelaySeconds, true);

  try {
    vault_.cleanupRetiredSeeds();
  } catch (...) {
  }

  try {
    broker_ = std::make_shared<vostrand::AgentBroker>(vault_, vault_, clock_);
    vostrand::Ed25519PrivateKey signingKey = vault_.agentServerSigningKey();

    auto hub = approvalHub_;
    const auto timeout = approvalTimeout_;
    auto approval = [hub, weak, timeout](const vostrand::AgentRecord& agent, const OTPAccount& account,
                                         const std::string& purpose) -> bool {
      auto handOff = std::make_shared<HandOff>();
      {
        std::lock_guard lock(hub->mutex);
        if (hub->closed) return false;
        hub->waiting.insert(handOff);
      }
      const UUID id = UUID::random();
      ApprovalRequest request{id,           agent.name, agent.fingerprint(), account.label(),
                              account.id, purpose,    [handOff](bool approved) { handOff->signal(approved); }};
      MainThread::post([weak, handOff, request = std::move(request)]() mutable {
        if (!weak) {
          handOff->signal(false);
          return;
        }
        weak->enqueueApproval(std::move(request));
      });
      const std::optional<bool> decision = handOff->wait(timeout);
      {
        std::lock_guard lock(hub->mutex);
        hub->waiting.erase(handOff);
      }
      if (decision) return *decision;
      MainThread::post([weak, id] {
        if (weak) weak->expireApproval(id);
      });
      return false;
    };

    api_ = std::make_unique<vostrand::LocalAPI>(broker_, port_, std::move(signingKey), std::move(approval), clock_);
    api_->start();
    setApiRunning(true);
    setAgentServerFingerprint(qs(api_->serverFingerprint()));
    try {
      vault_.removeLegacyAPIToken();
    } catch (...) {
    }
    refreshBrokerStatus();
  } catch (...) {
    reportFailure(std::current_exception());
  }
  if (!apiRunning_) {
    api_.reset();
    broker_.reset();
  }

  timer_ = scheduler_.every(1.0, [weak] {
    MainThread::post([weak] {
      if (!weak) return;
      weak->setNow(weak->clock_.now());
      if (weak) weak->refreshBrokerStatus();
    });
  });
}

void AppModel::refreshBrokerStatus() {
  if (broker_) {
    brokerAgents_ = broker_->registeredAgents();
    pendingPairings_ = broker_->pendingPairings();
    auditEvents_ = broker_->auditEvents();
  } else {
    brokerAgents_.clear();
    pendingPairings_.clear();
    auditEvents_.clear();
  }
  emit brokerAgentsChanged();
  emit pendingPairingsChanged();
  emit auditEventsChanged();
}

// ---------------------------------------------------------------------------
// Agent approvals

void AppModel::enqueueApproval(ApprovalRequest request) {
  if (!activeApproval_) {
    presentApproval(std::move(request));
  } else {
    approvalQueue_.push_back(std::move(request));
  }
}

void AppModel::presentApproval(ApprovalRequest request) {
  const UUID id = request.id;
  const QString question = L10n::tr("approval.agent.question", SafeDisplay::text(qs(request.agentName), displayLimit),
                                    SafeDisplay::text(qs(request.accountLabel), displayLimit));
  setActiveApproval(std::move(request));
  if (sessionMonitor_.applicationActive()) windowPresenter_.revealForApproval();

  QPointer<AppModel> weak(this);
  MainThread::post([weak, id, question] {
    if (!weak) return;
    auto isCurrent = [weak, id] { return weak && weak->activeApproval_ && weak->activeApproval_->id == id; };
    auto completion = [weak](bool delivered) {
      if (!delivered && weak && !weak->sessionMonitor_.applicationActive()) weak->windowPresenter_.revealForApproval();
    };
    weak->notifications_.notify(id, question, std::move(isCurrent), std::move(completion));
  });
}

void AppModel::showNextApproval() {
  if (activeApproval_ || approvalQueue_.empty()) return;
  ApprovalRequest next = std::move(approvalQueue_.front());
  approvalQueue_.erase(approvalQueue_.begin());
  presentApproval(std::move(next));
}

void AppModel::answerActiveApproval(bool approved) {
  if (activeApproval_) decideApproval(activeApproval_->id, approved);
}

void AppModel::decideApproval(const UUID& id, bool approved) {
  if (!activeApproval_ || activeApproval_->id != id) return;
  notifications_.dismiss(id);
  ApprovalRequest request = std::move(*activeApproval_);
  setActiveApproval(std::nullopt);
  if (request.answer) request.answer(approved);
  showNextApproval();
}

void AppModel::expireApproval(const UUID& id) {
  if (activeApproval_ && activeApproval_->id == id) {
    notifications_.dismiss(id);
    setActiveApproval(std::nullopt);
    showNextApproval();
    return;
  }
  std::erase_if(approvalQueue_, [&](const ApprovalRequest& request) { return request.id == id; });
}

// ---------------------------------------------------------------------------
// Agent administration

void AppModel::brokerAction(const QString& reason, bool verify, std::function<void(vostrand::AgentBroker&)> call,
                            std::optional<QString> notice) {
  auto work = [this, call = std::move(call), notice = std::move(notice)] {
    try {
      if (!broker_) throw vostrand::BrokerError(vostrand::BrokerError::internalError);
      call(*broker_);
    } catch (...) {
      reportFailure(std::current_exception());
      return;
    }
    refreshBrokerStatus();
    if (notice) showNotice(*notice);
  };
  if (verify) {
    authorizeSensitive(reason, std::move(work));
  } else {
    work();
  }
}

void AppModel::setGrant(vostrand::GrantMode mode, const UUID& agentID, const UUID& accountID,
                        std::optional<vostrand::Date> expiresAt) {
  const vostrand::AgentGrant grant{mode, expiresAt};
  brokerAction(
      L10n::key("Wijzig rechten voor deze agent"), true,
      [grant, agentID, accountID](vostrand::AgentBroker& broker) { broker.setGrant(grant, agentID, accountID); },
      QString::fromUtf8(L10n::key("Agentrecht bijgewerkt")));
}

void AppModel::setAgentEnabled(bool enabled, const UUID& agentID) {
  brokerAction(
      L10n::key("Wijzig agenttoegang"), true,
      [enabled, agentID](vostrand::AgentBroker& broker) { broker.setEnabled(enabled, agentID); }, std::nullopt);
}

void AppModel::revokeAgent(const UUID& agentID) {
  brokerAction(
      L10n::key("Trek agenttoegang in"), true, [agentID](vostrand::AgentBroker& broker) { broker.revoke(agentID); },
      QString::fromUtf8(L10n::key("Agent ingetrokken")));
}

void AppModel::clearAudit() {
  brokerAction(
      L10n::key("Wis de agent-auditgeschiedenis"), true, [](vostrand::AgentBroker& broker) { broker.clearAudit(); },
      std::nullopt);
}

void AppModel::decidePairing(const UUID& pairingID, bool approve) {
  brokerAction(
      L10n::key("Koppel deze agent aan Pelmora"), approve,
      [pairingID, approve](vostrand::AgentBroker& broker) { broker.decidePairing(pairingID, approve); },
      QString::fromUtf8(approve ? L10n::key("Agent gekoppeld · stel nu rechten in")
                                : L10n::key("Koppeling geweigerd")));
}

// ---------------------------------------------------------------------------
// Owner verification and session safety

int AppModel::verificationWindowSeconds() const { return preferences_.verificationWindow(); }

std::int64_t AppModel::sensitiveSessionRemainingSeconds() const {
  if (verificationWindowSeconds() <= 0) return 0;
  const double remaining = sensitiveActionWindow_.remaining(clock_.uptime());
  if (!(remaining > 0)) return 0;
  return static_cast<std::int64_t>(std::ceil(remaining));
}

void AppModel::setVerificationWindow(int seconds) {
  if (seconds != 0 && seconds != 60 && seconds != 300 && seconds != 900) return;
  preferences_.setVerificationWindow(seconds);
  revokeSensitiveSession();
}

void AppModel::revokeSensitiveSession() {
  ++sensitiveAuthorizationGeneration_;
  sensitiveActionWindow_.revoke();
  authFocusGraceUntil_ = 0;
  emit sensitiveActionWindowChanged();
}

void AppModel::authorizeSensitive(const QString& reason, std::function<void()> action) {
  if (sensitiveSessionRemainingSeconds() >= 1) {
    action();
    return;
  }
  if (verifyingSensitiveAction_) {
    showNotice(L10n::key("Wacht op Mac-verificatie"));
    return;
  }
  verifyingSensitiveAction_ = true;
  const std::int64_t generation = sensitiveAuthorizationGeneration_;
  QPointer<AppModel> weak(this);
  ownerAuthenticator_.authenticate(
      L10n::tr(reason), [weak, generation, action = std::move(action)](bool success) mutable {
        MainThread::post([weak, generation, success, action = std::move(action)] {
          if (!weak) return;
          AppModel& model = *weak;
          model.verifyingSensitiveAction_ = false;
          // Revoked while the prompt was up: the answer no longer counts.
          if (model.sensitiveAuthorizationGeneration_ != generation) return;
          if (!success) {
            model.showNotice(L10n::key("Actie niet bevestigd"));
            return;
          }
          const double u = model.clock_.uptime();
          model.sensitiveActionWindow_.grant(model.verificationWindowSeconds(), u);
          model.authFocusGraceUntil_ = u + focusGraceSeconds;
          emit model.sensitiveActionWindowChanged();
          action();
          if (!weak) return;
          model.scheduler_.after(focusGraceSeconds, [weak] {
            if (weak && !weak->sessionMonitor_.applicationActive()) weak->revokeSensitiveSession();
          });
        });
      });
}

void AppModel::observeSessionSafety() {
  if (sessionObserversInstalled_) return;
  sessionObserversInstalled_ = true;
  if (ownSessionMonitor_) ownSessionMonitor_->watchDesktop();
  QPointer<AppModel> weak(this);
  connect(&sessionMonitor_, &SessionMonitor::sessionInterrupted, this, [weak] {
    MainThread::post([weak] {
      if (weak) weak->revokeSensitiveSession();
    });
  });
  connect(&sessionMonitor_, &SessionMonitor::applicationDeactivated, this, [weak] {
    MainThread::post([weak] {
      if (!weak || weak->verifyingSensitiveAction_) return;
      if (weak->clock_.uptime() >= weak->authFocusGraceUntil_) weak->revokeSensitiveSession();
    });
  });
}

// ---------------------------------------------------------------------------
// Accounts

bool AppModel::containsIgnoringCase(const QString& text, const QString& query) const {
  return text.contains(query, Qt::CaseInsensitive);
}

void AppModel::refresh() {
  std::vector<OTPAccount> stored;
  try {
    stored = vault_.accounts();
  } catch (...) {
    reportFailure(std::current_exception());
    return;
  }
  showInDisplayOrder(std::move(stored));
}

// After a change of its own the model knows what the vault now holds: reading
// every account again would cost the window as long as the change itself.
void AppModel::showChange(const std::vector<OTPAccount>& added, const std::optional<UUID>& removed) {
  std::unordered_map<UUID, const OTPAccount*> shown;
  for (const auto& account : accounts_) shown.emplace(account.id, &account);
  std::vector<OTPAccount> stored;
  stored.reserve(vaultOrder_.size() + added.size());
  for (const UUID& id : vaultOrder_) {
    if (id == removed) continue;
    if (const auto found = shown.find(id); found != shown.end()) stored.push_back(*found->second);
  }
  stored.insert(stored.end(), added.begin(), added.end());
  showInDisplayOrder(std::move(stored));
}

void AppModel::showInDisplayOrder(std::vector<OTPAccount> stored) {
  vaultOrder_.clear();
  vaultOrder_.reserve(stored.size());
  for (const auto& account : stored) vaultOrder_.push_back(account.id);

  const QCollator collator = labelCollator();

  struct Entry {
    OTPAccount account;
    QString label;
    std::int64_t place;
  };
  std::vector<Entry> entries;
  entries.reserve(stored.size());
  std::unordered_map<std::string, std::int64_t> positions;
  if (const auto order = preferences_.accountOrder()) {
    for (qsizetype i = 0; i < order->size(); ++i) positions.emplace(order->at(i).toStdString(), i);
  }
  for (auto& account : stored) {
    const auto found = positions.find(account.id.uuidString());
    const std::int64_t place = found != positions.end() ? found->second : std::numeric_limits<std::int64_t>::max();
    entries.push_back(Entry{account, qs(account.label()), place});
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.place != b.place) return a.place < b.place;
    return collator.compare(a.label, b.label) < 0;
  });
  std::vector<OTPAccount> sorted;
  sorted.reserve(entries.size());
  for (auto& entry : entries) sorted.push_back(std::move(entry.account));
  setAccounts(std::move(sorted));
}

void AppModel::moveAccount(const UUID& movedID, const UUID& targetID) {
  auto position = [&](const UUID& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
      if (accounts_[i].id == id) return i;
    }
    return std::nullopt;
  };
  const auto from = position(movedID);
  if (!from) return;
  const auto to = position(targetID);
  if (!to || *from == *to) return;
  std::vector<OTPAccount> reordered = accounts_;
  OTPAccount moved = reordered[*from];
  reordered.erase(reordered.begin() + static_cast<std::ptrdiff_t>(*from));
  reordered.insert(reordered.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
  setAccounts(std::move(reordered));
  QStringList ids;
  for (const auto& account : accounts_) ids.append(qs(account.id.uuidString()));
  preferences_.setAccountOrder(ids);
  requestBackup();
}

void AppModel::moveAccount(const UUID& id, int offset) {
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i].id != id) continue;
    const std::int64_t target = static_cast<std::int64_t>(i) + offset;
    if (target < 0 || target >= static_cast<std::int64_t>(accounts_.size())) return;
    const UUID targetID = accounts_[static_cast<std::size_t>(target)].id;
    moveAccount(id, targetID);
    return;
  }
}

std::vector<OTPAccount> AppModel::filteredAccounts(const QString& search) const {
  const QString query = trimmedText(search);
  if (query.isEmpty()) return accounts_;
  // The numeric characters, whole and in order: those whose first code point has a
  // numeric type ("五" and "𝟠" count, so a query holding them matches no code).
  QString digits;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, query);
  for (qsizetype start = 0, end = 0; (end = characters.toNextBoundary()) > start; start = end) {
    const QString character = query.mid(start, end - start);
    const auto first = static_cast<UChar32>(character.toUcs4().front());
    if (u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) digits.append(character);
  }
  const std::string digitText = digits.toStdString();
  std::vector<OTPAccount> kept;
  for (const auto& account : accounts_) {
    if (containsIgnoringCase(qs(account.label()), query)) {
      kept.push_back(account);
      continue;
    }
    if (const auto assigned = label(account); assigned && containsIgnoringCase(assigned->name, query)) {
      kept.push_back(account);
      continue;
    }
    if (!digitText.empty()) {
      try {
        if (vostrand::TOTP::code(account, now_).find(digitText) != std::string::npos) kept.push_back(account);
      } catch (...) {
        // An account without a computable code simply does not match by code.
      }
    }
  }
  return kept;
}

std::optional<std::int64_t> AppModel::importAccounts(const std::vector<OTPAccount>& candidates,
                                                     std::optional<UUID> labelID) {
  std::vector<OTPAccount> added;
  try {
    added = vault_.addMissing(candidates);
  } catch (...) {
    reportFailure(std::current_exception());
    return std::nullopt;
  }
  if (labelID) {
    for (const auto& account : added) setLabel(labelID, account.id);
  }
  // With nothing added there is no change of ours to show: the list is read
  // again, as it always is after an import.
  if (added.empty()) {
    refresh();
  } else {
    showChange(added, std::nullopt);
  }
  const auto count = static_cast<std::int64_t>(added.size());
  if (count > 0) {
    requestBackup();
    showNotice(L10n::tr("accounts.imported.count", static_cast<long long>(count)));
  }
  return count;
}

std::optional<UUID> AppModel::save(const OTPAccount& account, bool editing) {
  OTPAccount copy = account;
  copy.agentAccess = false;
  UUID resultID = account.id;
  const char* noticeKey = nullptr;
  bool added = false;
  try {
    if (!editing) {
      vault_.add(copy);
      added = true;
      noticeKey = L10n::key("Account toegevoegd");
    } else {
      const auto stored = vault_.account(account.id);
      if (!stored) throw vostrand::VaultError(vostrand::VaultError::accountNotFound);
      if (sameIdentity(*stored, account)) {
        copy.agentAccess = stored->agentAccess;
        vault_.update(copy);
        noticeKey = L10n::key("Account bijgewerkt");
      } else {
        copy.id = UUID::random();
        vault_.replaceIdentity(stored->id, copy);
        // The new id takes the old one's place in the manual order.
        QStringList order;
        if (const auto existing = preferences_.accountOrder()) {
          order = *existing;
        } else {
          for (const auto& listed : accounts_) order.append(qs(listed.id.uuidString()));
        }
        const QString oldText = qs(stored->id.uuidString());
        const QString newText = qs(copy.id.uuidString());
        for (QString& element : order) {
          if (element == oldText) element = newText;
        }
        preferences_.setAccountOrder(order);
        setLabel(std::nullopt, stored->id);
        noticeKey = L10n::key("Account bijgewerkt · agentrechten opnieuw instellen");
        resultID = copy.id;
      }
    }
  } catch (...) {
    reportFailure(std::current_exception());
    return std::nullopt;
  }
  if (added) {
    showChange({copy}, std::nullopt);
  } else {
    refresh();
  }
  requestBackup();
  showNotice(QString::fromUtf8(noticeKey));
  return resultID;
}

void AppModel::deleteAccount(const OTPAccount& account) {
  const QString reason = L10n::tr("account.delete.reason", account.label());
  const UUID id = account.id;
  authorizeSensitive(reason, [this, id] {
    try {
      vault_.deleteAccount(id);
    } catch (...) {
      reportFailure(std::current_exception());
      return;
    }
    setLabel(std::nullopt, id);
    showChange({}, id);
    requestBackup();
    showNotice(L10n::key("Account verwijderd"));
  });
}

void AppModel::setAgentAccess(bool enabled, const OTPAccount& account) {
  const QString reason = L10n::tr("agent-access.change.for", account.label());
  const UUID id = account.id;
  authorizeSensitive(reason, [this, enabled, id] {
    try {
      if (!broker_) throw vostrand::BrokerError(vostrand::BrokerError::internalError);
      auto stored = vault_.account(id);
      if (!stored) throw vostrand::VaultError(vostrand::VaultError::accountNotFound);
      if (stored->agentAccess != enabled) broker_->clearGrants(id);
      stored->agentAccess = enabled;
      vault_.update(*stored);
    } catch (...) {
      reportFailure(std::current_exception());
      return;
    }
    refresh();
    showNotice(enabled ? L10n::key("Agent-toegang ingeschakeld") : L10n::key("Agent-toegang uitgeschakeld"));
  });
}

// ---------------------------------------------------------------------------
// Labels

void AppModel::loadLabels() {
  if (const auto data = preferences_.keyLabels()) {
    try {
      setLabels(KeyLabel::decodeList(*data));
    } catch (...) {
      // Unreadable labels: start without any, as if none were stored.
    }
  }
  if (const auto data = preferences_.keyLabelAssignments()) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
      std::map<QString, UUID> assignments;
      bool valid = true;
      const QJsonObject object = document.object();
      for (auto it = object.begin(); it != object.end() && valid; ++it) {
        const auto id = it.value().isString() ? UUID::parse(it.value().toString().toStdString()) : std::nullopt;
        if (!id) {
          valid = false;
        } else {
          assignments.emplace(it.key(), *id);
        }
      }
      if (valid) setLabelAssignments(std::move(assignments));
    }
  }
}

void AppModel::persistLabels() {
  preferences_.setKeyLabels(KeyLabel::encodeList(labels_));
  QJsonObject assignments;
  for (const auto& [accountID, labelID] : labelAssignments_) assignments.insert(accountID, qs(labelID.uuidString()));
  preferences_.setKeyLabelAssignments(QJsonDocument(assignments).toJson(QJsonDocument::Compact));
  requestBackup();
}

std::optional<KeyLabel> AppModel::label(const OTPAccount& account) const {
  const auto found = labelAssignments_.find(qs(account.id.uuidString()));
  if (found == labelAssignments_.end()) return std::nullopt;
  for (const auto& candidate : labels_) {
    if (candidate.id == found->second) return candidate;
  }
  return std::nullopt;
}

void AppModel::setLabel(std::optional<UUID> labelID, const UUID& accountID) {
  if (labelID && std::none_of(labels_.begin(), labels_.end(), [&](const KeyLabel& l) { return l.id == *labelID; })) {
    return;
  }
  auto assignments = labelAssignments_;
  const QString key = qs(accountID.uuidString());
  if (labelID) {
    assignments[key] = *labelID;
  } else {
    assignments.erase(key);
  }
  setLabelAssignments(std::move(assignments));
  persistLabels();
}

bool AppModel::saveLabel(std::optional<UUID> id, const QString& name, const LabelColor& color) {
  const QString trimmed = trimmedText(name);
  if (trimmed.isEmpty()) {
    setErrorMessage(QString::fromUtf8(L10n::key("Geef het label een naam.")));
    return false;
  }
  if (labelNameTaken(trimmed, id)) {
    setErrorMessage(QString::fromUtf8(L10n::key("Dit label bestaat al.")));
    return false;
  }
  auto labels = labels_;
  auto target = id ? std::find_if(labels.begin(), labels.end(), [&](const KeyLabel& l) { return l.id == *id; })
                   : labels.end();
  if (target != labels.end()) {
    target->name = trimmed;
    target->color = color;
  } else {
    labels.push_back(KeyLabel{UUID::random(), trimmed, color});
  }
  setLabels(std::move(labels));
  persistLabels();
  return true;
}

bool AppModel::labelNameTaken(const QString& name, std::optional<UUID> except) const {
  const QString trimmed = trimmedText(name);
  QCollator collator(collationLocale());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return std::any_of(labels_.begin(), labels_.end(), [&](const KeyLabel& existing) {
    return !(except && existing.id == *except) && collator.compare(existing.name, trimmed) == 0;
  });
}

void AppModel::deleteLabel(const UUID& id) {
  auto labels = labels_;
  std::erase_if(labels, [&](const KeyLabel& l) { return l.id == id; });
  setLabels(std::move(labels));
  auto assignments = labelAssignments_;
  std::erase_if(assignments, [&](const auto& entry) { return entry.second == id; });
  setLabelAssignments(std::move(assignments));
  persistLabels();
}

// ---------------------------------------------------------------------------
// Copying and notices

void AppModel::copyCode(const OTPAccount& account) {
  std::string code;
  try {
    code = vostrand::TOTP::code(account, clock_.now());
  } catch (...) {
    reportFailure(std::current_exception());
    return;
  }
  std::int64_t delay = preferences_.clipboardTimeout();
  if (delay == 0) delay = 30;
  copy(code, delay);
  const UUID id = account.id;
  setCopiedAccountID(id);
  QPointer<AppModel> weak(this);
  scheduler_.after(copiedMarkSeconds, [weak, id] {
    if (weak && weak->copiedAccountID_ == id) weak->setCopiedAccountID(std::nullopt);
  });
}

void AppModel::copy(const std::string& text, std::int64_t clearAfter, bool secret) {
  pasteboard_->clearContents();
  pasteboard_->setString(text, secret);
  const std::int64_t count = pasteboard_->changeCount();
  if (clearAfter < 1) return;
  // A delay whose nanoseconds do not fit 64 bits cannot be waited for: such a
  // setting means the text stays, like "never".
  if (clearAfter > longestClipboardDelay) return;
  // Holds the clipboard, not the model: the clearing happens even if the model is gone.
  auto pasteboard = pasteboard_;
  scheduler_.after(static_cast<double>(clearAfter), [pasteboard, count, text] {
    vostrand::ClipboardPolicy::clearIfUnchanged(*pasteboard, count, text);
  });
}

void AppModel::showNotice(const QString& text) {
  const QString localized = L10n::tr(text);
  setNotice(localized);
  QPointer<AppModel> weak(this);
  scheduler_.after(noticeSeconds, [weak, localized] {
    if (weak && weak->notice_ == localized) weak->setNotice(std::nullopt);
  });
}

// ---------------------------------------------------------------------------
// Cloud backup: the connection

std::optional<QString> AppModel::parsedConnectionName(const QString& connectionString) const {
  try {
    return cloudDatabase_->connectionName(connectionString);
  } catch (...) {
    return std::nullopt;
  }
}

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

void AppModel::loadCloudConfiguration() {
  setCloudAutoBackupEnabled(preferences_.cloudAutoBackup());
  try {
    // A stored value that is no UTF-8 counts as none; one that no longer parses
    // (edited by hand) fails the load like an unreadable keychain.
    if (const auto connection = readCloudItem(cloudConnectionKey)) {
      const QString text = qs(*connection);
      const QString name = cloudDatabase_->connectionName(text);
      cloudConnectionString_ = text;
      setCloudConnectionName(name);
    }
    // Only whether the key exists matters here; its bytes do not stay behind.
    auto recoveryKey = cloudKeychain_.read(cloudRecoveryKey.toStdString(), true);
    if (recoveryKey) vostrand::Crypto::wipe(recoveryKey->data(), recoveryKey->size());
    setCloudHasRecoveryKey(recoveryKey.has_value());
    if (const auto pending = readCloudItem(cloudPendingConnectionKey)) {
      if (auto name = parsedConnectionName(qs(*pending))) setCloudPendingConnectionName(std::move(name));
    }
  } catch (...) {
    setCloudMessage(QString::fromUtf8(L10n::key("Cloudbackupinstellingen kunnen niet uit Keychain worden gelezen.")));
  }
}

void AppModel::refreshCloudBackups() {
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
    model.setCloudBusy(false);
  });
}

void AppModel::connectCloud(const QString& connectionString) {
  if (cloudBusy_) return;
  QString name;
  try {
    name = cloudDatabase_->connectionName(connectionString);
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
    return;
  }
  authorizeSensitive(L10n::key("Verbind een database voor versleutelde backups"),
                     [this, connectionString, name] { startCloudConnection(connectionString, name); });
}

void AppModel::startCloudConnection(const QString& connectionString, const QString& name) {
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
    ++model.cloudConnectionRevision_;
    emit model.cloudConnectionRevisionChanged();
    try {
      model.cloudKeychain_.deleteItem(cloudPendingConnectionKey.toStdString(), true);
    } catch (...) {
      // A remembered connection left behind is harmless: it is connected now.
    }
    model.setCloudPendingConnectionName(std::nullopt);
    const bool empty = outcome.value().empty();
    model.setCloudBackups(std::move(outcome.value()));
    model.setCloudMessage(QString::fromUtf8(empty ? L10n::key("Verbonden · backuptabel is klaar")
                                                  : L10n::key("Verbonden · bestaande backups gevonden")));
    if (model.cloudAutoBackupEnabled_) model.scheduleAutoBackup(backupDelaySeconds, true);
    model.setCloudBusy(false);
  });
}

void AppModel::rememberPendingCloudConnection(const QString& connectionString) {
  try {
    const QString name = cloudDatabase_->connectionName(connectionString);
    writeCloudItem(cloudPendingConnectionKey, connectionString.toStdString());
    setCloudPendingConnectionName(name);
  } catch (...) {
    setCloudMessage(cloudError(std::current_exception()));
  }
}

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
    copy(*pending, cloudClipboardSeconds);
    wipeText(*pending);
    showNotice(L10n::key("Verbinding gekopieerd · klembord wordt na 30 seconden gewist"));
  });
}

void AppModel::disconnectCloud() {
  authorizeSensitive(L10n::key("Verbreek de cloudbackupverbinding"), [this] {
    try {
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
    if (autoBackupTask_) autoBackupTask_->cancel();
    autoBackupTask_.reset();
    preferences_.setCloudAutoBackup(false);
    preferences_.setCloudBackupPending(false);
    setCloudAutoBackupEnabled(false);
    setCloudMessage(QString::fromUtf8(L10n::key("Verbinding verwijderd · backups en herstelsleutel blijven bewaard")));
  });
}

// ---------------------------------------------------------------------------
// Cloud backup: backing up

void AppModel::createCloudBackup() {
  authorizeSensitive(L10n::key("Maak een backup van je 2FA-sleutels"), [this] { performCloudBackup(); });
}

void AppModel::setCloudAutoBackup(bool enabled) {
  if (!enabled) {
    preferences_.setCloudAutoBackup(false);
    setCloudAutoBackupEnabled(false);
    if (autoBackupTask_) autoBackupTask_->cancel();
    autoBackupTask_.reset();
    preferences_.setCloudBackupPending(false);
    return;
  }
  authorizeSensitive(L10n::key("Schakel automatische cloudbackups in"), [this] {
    preferences_.setCloudAutoBackup(true);
    setCloudAutoBackupEnabled(true);
    if (cloudHasRecoveryKey_) {
      scheduleAutoBackup(backupDelaySeconds, true);
    } else {
      // The first backup makes the recovery key: at once, not after a delay.
      performCloudBackup();
    }
  });
}

void AppModel::copyCloudRecoveryKey() {
  authorizeSensitive(L10n::key("Toon je cloudbackup-herstelsleutel"), [this] {
    std::optional<std::string> key;
    try {
      key = readCloudItem(cloudRecoveryKey);
    } catch (...) {
      setCloudMessage(cloudError(std::current_exception()));
      return;
    }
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

void AppModel::performCloudBackup() {
  if (cloudBusy_ || !cloudConnectionString_) return;
  if (!parsedConnectionName(*cloudConnectionString_)) return;
  setCloudBusy(true);
  // A waiting automatic backup is absorbed by this one.
  if (autoBackupTask_) autoBackupTask_->cancel();
  autoBackupTask_.reset();

  vostrand::Bytes sealed;
  try {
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
// Cloud backup: restoring

void AppModel::restoreCloudBackup(const UUID& id, const QString& recoveryKey) {
  if (cloudBusy_ || !cloudConnectionString_) return;
  if (!parsedConnectionName(*cloudConnectionString_)) return;
  setCloudBusy(true);
  setCloudMessage(std::nullopt);

  std::string key;
  try {
    std::string typed = recoveryKey.toStdString();
    WipeOnExit typedWipe(typed);
    if (!vostrand::Unicode::trimmed(typed).empty()) {
      key = vostrand::CloudBackupCrypto::normalizeRecoveryKey(typed);
    } else {
      auto stored = readCloudItem(cloudRecoveryKey);
      if (!stored) throw vostrand::CloudBackupError(vostrand::CloudBackupError::invalidRecoveryKey);
      WipeOnExit storedWipe(*stored);
      key = vostrand::CloudBackupCrypto::normalizeRecoveryKey(*stored);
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
      snapshot.emplace(vostrand::CloudBackupCrypto::open(outcome.value(), key));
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
                             [&model, snapshot = std::move(*snapshot), key] { model.applyCloudSnapshot(snapshot, key); });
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
