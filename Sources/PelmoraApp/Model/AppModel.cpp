// The model's construction from its collaborators, its end, and the error
// message that the main window shows.
#include "PelmoraApp/Model/AppModel.h"

#include <QDBusConnection>

#include <stdexcept>
#include <string>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/ApprovalNotifications.h"
#include "PelmoraApp/Model/CloudBackupDatabase.h"
#include "PelmoraApp/Model/DesktopApprovalNotifications.h"
#include "PelmoraApp/Model/ErrorText.h"
#include "PelmoraApp/Model/KeyringMonitor.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/MainWindowPresenter.h"
#include "PelmoraApp/Model/OwnerAuthenticator.h"
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/QtPasteboard.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "PelmoraApp/Model/SessionMonitor.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/Vault.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"

namespace pelmora {

// Rethrowing sorts the failure by type. The vostrand::Error clause is tried first and gets
// ErrorText's wording. Other standard exceptions put their what() text into the generic message,
// and anything else shows "?".
QString appmodel::describeFailure(const std::exception_ptr& failure) {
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

namespace {

// What only the shell can give the model.
template <typename T>
T& required(T* collaborator, const char* what) {
  // Throws std::invalid_argument naming the missing collaborator. It is used both in the
  // initialiser list and in the constructor body.
  if (!collaborator) throw std::invalid_argument(std::string("AppModel needs ") + what);
  return *collaborator;
}

}  // namespace

// Members are initialised in declaration order. The own* pointers come first, so each exists
// before the reference bound to it (scheduler_ to *ownScheduler_). Each is created only when its
// dependency is null. With neither an authenticator nor a prompt, ownOwnerAuthenticator_ stays
// null and required() throws.
AppModel::AppModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      ownScheduler_(dependencies.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      ownNotifications_(dependencies.notifications
                            ? nullptr
                            : std::make_unique<DesktopApprovalNotifications>(
                                  QDBusConnection::sessionBus(),
                                  [this](std::function<void(bool)> reply) {
                                    // sessionMonitor_ is read when the lambda runs, not when it is
                                    // created.
                                    sessionMonitor_.checkLocked(std::move(reply));
                                  })),
      ownOwnerAuthenticator_(dependencies.ownerAuthenticator || !dependencies.passwordPrompt
                                 ? nullptr
                                 : std::make_unique<PamOwnerAuthenticator>(*dependencies.passwordPrompt)),
      ownSessionMonitor_(dependencies.sessionMonitor ? nullptr : std::make_unique<SessionMonitor>()),
      ownKeyring_(dependencies.keyring ? nullptr : std::make_unique<KeyringMonitor>()),
      vault_(dependencies.vault ? *dependencies.vault : vostrand::Vault::shared()),
      clock_(dependencies.clock ? *dependencies.clock : vostrand::SystemClock::shared()),
      scheduler_(dependencies.scheduler ? *dependencies.scheduler : *ownScheduler_),
      preferences_(dependencies.preferences ? *dependencies.preferences : Preferences::standard()),
      notifications_(dependencies.notifications ? *dependencies.notifications : *ownNotifications_),
      windowPresenter_(required(dependencies.windowPresenter, "a main-window presenter")),
      ownerAuthenticator_(dependencies.ownerAuthenticator
                              ? *dependencies.ownerAuthenticator
                              : required(ownOwnerAuthenticator_.get(), "a password prompt or an owner authenticator")),
      pasteboard_(dependencies.pasteboard ? dependencies.pasteboard : std::make_shared<QtPasteboard>()),
      sessionMonitor_(dependencies.sessionMonitor ? *dependencies.sessionMonitor : *ownSessionMonitor_),
      keyring_(dependencies.keyring ? *dependencies.keyring : *ownKeyring_),
      cloudKeychain_(dependencies.cloudKeychain ? *dependencies.cloudKeychain
                                                : vostrand::KeychainStore(vostrand::bundleIdentifier, false)),
      port_(dependencies.port),
      approvalTimeout_(dependencies.approvalTimeout),
      cloudDatabase_(std::move(dependencies.cloudDatabase)),
      approvalHub_(openApprovalHub()) {
  // Checked in the body, after openApprovalHub() has already run. A throw here destroys the
  // members built so far.
  required(cloudDatabase_.get(), "a cloud-backup database");
  // Seeded from the clock so that now() has a value before start() begins ticking.
  now_ = clock_.now();
  watchPreferences();
  // The legacy key is removed only when it is present.
  if (preferences_.object(PreferenceKey::legacySecurityMode).isValid()) {
    preferences_.removeObject(PreferenceKey::legacySecurityMode);
  }
  loadLabels();
}

AppModel::~AppModel() {
  // Waiting connections are answered before api_ is destroyed.
  releaseWaitingApprovals();
  // Stops the server while everything its connections use still exists.
  api_.reset();
  // The API goes first and the broker after it.
  broker_.reset();
  // timer_ and autoBackupTask_ are shared pointers, so they are cancelled explicitly; releasing
  // this model's reference alone need not stop them.
  if (timer_) timer_->cancel();
  if (autoBackupTask_) autoBackupTask_->cancel();
}

void AppModel::setErrorMessage(std::optional<QString> message) {
  // Emits on every assignment, unchanged values included. nullopt clears the alert.
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}

void AppModel::reportFailure(const std::exception_ptr& failure) { setErrorMessage(appmodel::describeFailure(failure)); }

void AppModel::watchPreferences() {
  // Said once, at construction: the store reads its file only when it opens.
  if (const auto& failure = preferences_.readFailure()) {
    // An empty system error is replaced by a fixed localised reason.
    const QString reason =
        failure->systemError.isEmpty() ? L10n::tr("het bestand is beschadigd") : failure->systemError;
    // keptAs set: the unreadable file was set aside under that name. Otherwise the message gives
    // the file's path and why setting it aside failed.
    if (failure->keptAs) {
      setErrorMessage(L10n::tr("preferences.read.kept", reason, *failure->keptAs));
    } else {
      setErrorMessage(
          L10n::tr("preferences.read.untouched", reason, preferences_.filePath(), failure->keepAsideError));
    }
  }
  // Any writer's failure (settings pages, updates, this model), from any thread.
  connect(&preferences_, &Preferences::writeFailed, this, [this](const QString& reason) {
    // With the model as context, Qt's automatic connection queues an emission from another thread,
    // so this runs on the model's thread.
    setErrorMessage(L10n::tr("preferences.write.failed", preferences_.filePath(), reason));
  });
}

}  // namespace pelmora
