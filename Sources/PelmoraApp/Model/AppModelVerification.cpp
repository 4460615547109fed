// Owner verification: the verification window, the check that opens it, and
// the desktop events that close it early.
#include "PelmoraApp/Model/AppModel.h"

#include <QPointer>

#include <cmath>

#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/MainThread.h"
#include "PelmoraApp/Model/OwnerAuthenticator.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "PelmoraApp/Model/SessionMonitor.h"

namespace pelmora {

namespace {

// After a successful verification the application may lose focus for a moment, since the prompt
// itself can take it; a deactivation within this many seconds does not revoke, and a check this
// long after the grant revokes if the application is still inactive by then.
constexpr double focusGraceSeconds = 0.5;

}  // namespace

int AppModel::verificationWindowSeconds() const { return preferences_.verificationWindow(); }

std::int64_t AppModel::sensitiveSessionRemainingSeconds() const {
  // A window of 0 means no window at all, so every sensitive action asks again.
  if (verificationWindowSeconds() <= 0) return 0;
  const double remaining = sensitiveActionWindow_.remaining(clock_.uptime());
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(remaining > 0)) return 0;
  // Rounds up, so 0.2 seconds left reports 1 and authorizeSensitive's test of at least 1 still
  // passes; 59.3 reports 60.
  return static_cast<std::int64_t>(std::ceil(remaining));
}

void AppModel::setVerificationWindow(int seconds) {
  // Only these four lengths are accepted; any other value is ignored. Revoking afterwards means a
  // window granted under the old length does not outlive the new setting.
  if (seconds != 0 && seconds != 60 && seconds != 300 && seconds != 900) return;
  preferences_.setVerificationWindow(seconds);
  revokeSensitiveSession();
}

void AppModel::revokeSensitiveSession() {
  // A new generation makes the answer to any prompt that is still up count for nothing; see the
  // check in the completion below.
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
  // Only one prompt at a time: a second request while one is up gets a notice, and its action is
  // dropped.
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
          // Cleared before the generation test, so even a revoked prompt frees the way for the
          // next request.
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
          // The action may have destroyed the model, so the pointer is checked again before it is
          // used.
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
      // During a prompt a deactivation is expected, because the prompt takes focus, so it does not
      // revoke.
      if (!weak || weak->verifyingSensitiveAction_) return;
      if (weak->clock_.uptime() >= weak->authFocusGraceUntil_) weak->revokeSensitiveSession();
    });
  });
}

}  // namespace pelmora
