// Start-up: the cloud settings, the notification handlers, session safety, the
// accounts, the agent broker and its local API, and the 1-second clock.
#include "PelmoraApp/Model/AppModel.h"

#include <QPointer>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/ApprovalNotifications.h"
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
  refresh();
  if (cloudAutoBackupEnabled_ && preferences_.cloudBackupPending()) scheduleAutoBackup(backupDelaySeconds, true);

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

  timer_ = scheduler_.every(1.0, [weak] {
    MainThread::post([weak] {
      if (!weak) return;
      weak->setNow(weak->clock_.now());
      if (weak) weak->refreshBrokerStatus();
    });
  });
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
