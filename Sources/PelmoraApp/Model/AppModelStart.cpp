// Start-up: the cloud settings, the notification handlers, session safety, the
// accounts, the agent broker and its local API, and the 1-second clock.
#include "PelmoraApp/Model/AppModel.h"

#include <QPointer>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/ApprovalNotifications.h"
#include "PelmoraApp/Model/KeyringMonitor.h"
#include "PelmoraApp/Model/MainThread.h"
#include "PelmoraApp/Model/MainWindowPresenter.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Keychain/Vault.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"

namespace pelmora {

using appmodel::backupDelaySeconds;
using appmodel::qs;
using vostrand::UUID;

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
  if (ownKeyring_) ownKeyring_->watchDesktop();
  connect(&keyring_, &KeyringMonitor::changed, this, &AppModel::keyringChanged, Qt::UniqueConnection);
  // A locked keyring is no failure to report: the window says it is locked,
  // and the desktop asks the user to unlock it.
  readAccounts(ReadReport::allButLocked);
  if (accountsState_ == AccountsState::locked) keyring_.requestUnlock();
  if (cloudAutoBackupEnabled_ && preferences_.cloudBackupPending()) scheduleAutoBackup(backupDelaySeconds, true);

  // The broker's records and the server's key are in the same keyring: with it
  // locked they would be taken for failures, and the agent features would stay
  // off for the rest of the process.
  if (accountsState_ == AccountsState::locked) {
    agentsWaitForKeyring_ = true;
  } else {
    startAgents();
  }

  timer_ = scheduler_.every(1.0, [weak] {
    MainThread::post([weak] {
      if (!weak) return;
      weak->setNow(weak->clock_.now());
      if (weak) weak->refreshBrokerStatus();
    });
  });
}

void AppModel::keyringChanged() {
  if (accountsState_ != AccountsState::loaded) readAccounts(ReadReport::nothing);
}

void AppModel::startAgents() {
  try {
    vault_.cleanupRetiredSeeds();
  } catch (...) {
  }

  try {
    broker_ = std::make_shared<vostrand::AgentBroker>(vault_, vault_, clock_);
    vostrand::Ed25519PrivateKey signingKey = vault_.agentServerSigningKey();
    api_ = std::make_unique<vostrand::LocalAPI>(broker_, port_, std::move(signingKey), approvalHandOff(), clock_);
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
}

void AppModel::setNow(vostrand::Date now) {
  now_ = now;
  emit nowChanged();
}

void AppModel::setApiRunning(bool running) {
  apiRunning_ = running;
  emit apiRunningChanged();
}

void AppModel::setAgentServerFingerprint(QString fingerprint) {
  agentServerFingerprint_ = std::move(fingerprint);
  emit agentServerFingerprintChanged();
}

}  // namespace pelmora
