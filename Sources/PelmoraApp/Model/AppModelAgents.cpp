// Agents: the hand-off of confirm-mode requests from the local API's
// connection threads, the queue of approvals on screen, and the broker's
// administration (grants, enabling, revoking, pairing, the audit log).
#include "PelmoraApp/Model/AppModel.h"

#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <set>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/ApprovalNotifications.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/MainThread.h"
#include "PelmoraApp/Model/MainWindowPresenter.h"
#include "PelmoraApp/Model/SafeDisplay.h"
#include "PelmoraApp/Model/SessionMonitor.h"
#include "VostrandCore/Broker/AgentBroker.h"

namespace pelmora {

using appmodel::qs;
using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// The display length of names that come from outside.
constexpr std::int64_t displayLimit = 160;

// The decision handed from the main thread to a connection thread that waits for
// it: a semaphore with a decision cell.
struct HandOff {
  // The mutex guards released and decision; released is set once, either by the first signal or by
  // a timeout, and after that the cell never changes.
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
    // The predicate covers spurious wakeups; wait_for returns false only when the time ran out and
    // no signal had arrived.
    if (!signalled.wait_for(lock, timeout, [&] { return released; })) {
      // Marking it released under the lock makes any later signal return early, so no decision is
      // recorded after the caller has already returned a denial.
      released = true;  // from now on an answer is stale
      return std::nullopt;
    }
    return decision;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The hand-off from the local API

// The requests waiting on connection threads, so that a model that goes away can
// release them at once.
struct AppModel::ApprovalHub {
  // closed and the set are changed under this mutex, so a request either registers before the
  // release and is answered, or sees closed and is denied at once.
  std::mutex mutex;
  bool closed = false;
  std::set<std::shared_ptr<HandOff>> waiting;
};

std::shared_ptr<AppModel::ApprovalHub> AppModel::openApprovalHub() { return std::make_shared<ApprovalHub>(); }

// Every waiting connection thread gets a denial at once instead of sitting out its full timeout,
// and closed denies any request that arrives afterwards.
void AppModel::releaseWaitingApprovals() {
  std::lock_guard lock(approvalHub_->mutex);
  approvalHub_->closed = true;
  for (const auto& handOff : approvalHub_->waiting) handOff->signal(false);
}

// The callback that the local API calls on a connection thread for a
// confirm-mode request: it hands the request to the main thread and waits there
// for the user's decision, at most approvalTimeout_.
std::function<bool(const vostrand::AgentRecord&, const OTPAccount&, const std::string&)> AppModel::approvalHandOff() {
  // The QPointer becomes null once the model is destroyed; the hub is shared, so connection
  // threads can still use it after that.
  QPointer<AppModel> weak(this);
  auto hub = approvalHub_;
  // The timeout is captured by value: a later change to approvalTimeout_ does not reach callbacks
  // already handed out.
  const auto timeout = approvalTimeout_;
  return [hub, weak, timeout](const vostrand::AgentRecord& agent, const OTPAccount& account,
                              const std::string& purpose) -> bool {
    // The hand-off is registered before the request is posted, so a release in between still
    // answers it.
    auto handOff = std::make_shared<HandOff>();
    {
      std::lock_guard lock(hub->mutex);
      if (hub->closed) return false;
      hub->waiting.insert(handOff);
    }
    // The random id ties this request to its queue entry, its notification and a later expiry.
    const UUID id = UUID::random();
    ApprovalRequest request{id,           agent.name, agent.fingerprint(), account.label(),
                            account.id, purpose,    [handOff](bool approved) { handOff->signal(approved); }};
    MainThread::post([weak, handOff, request = std::move(request)]() mutable {
      // If the model was gone by the time the post ran, the request is denied at once instead of
      // running into the timeout.
      if (!weak) {
        handOff->signal(false);
        return;
      }
      weak->enqueueApproval(std::move(request));
    });
    const std::optional<bool> decision = handOff->wait(timeout);
    {
      std::lock_guard lock(hub->mutex);
      // The entry is removed whether the wait ended by decision or by timeout, so the set holds
      // only threads that are still waiting.
      hub->waiting.erase(handOff);
    }
    if (decision) return *decision;
    // On timeout the request is withdrawn from the screen or the queue on the main thread, and the
    // agent gets a denial.
    MainThread::post([weak, id] {
      if (weak) weak->expireApproval(id);
    });
    return false;
  };
}

// ---------------------------------------------------------------------------
// The queue of approvals

void AppModel::setActiveApproval(std::optional<ApprovalRequest> request) {
  activeApproval_ = std::move(request);
  emit activeApprovalChanged();
}

// Only one approval is on screen at a time; the others wait in arrival order.
void AppModel::enqueueApproval(ApprovalRequest request) {
  if (!activeApproval_) {
    presentApproval(std::move(request));
  } else {
    approvalQueue_.push_back(std::move(request));
  }
}

void AppModel::presentApproval(ApprovalRequest request) {
  // The id and the question are taken before the request is moved into the active slot.
  const UUID id = request.id;
  const QString question = L10n::tr("approval.agent.question", SafeDisplay::text(qs(request.agentName), displayLimit),
                                    SafeDisplay::text(qs(request.accountLabel), displayLimit));
  setActiveApproval(std::move(request));
  // An active application reveals the window right away; otherwise the notification's completion
  // reveals it only when delivery failed and the application is still inactive.
  if (sessionMonitor_.applicationActive()) windowPresenter_.revealForApproval();

  QPointer<AppModel> weak(this);
  MainThread::post([weak, id, question] {
    if (!weak) return;
    // The notification code can ask through isCurrent whether this request is still the one shown,
    // and the answer turns false once it is decided or expired.
    auto isCurrent = [weak, id] { return weak && weak->activeApproval_ && weak->activeApproval_->id == id; };
    auto completion = [weak](bool delivered) {
      if (!delivered && weak && !weak->sessionMonitor_.applicationActive()) weak->windowPresenter_.revealForApproval();
    };
    weak->notifications_.notify(id, question, std::move(isCurrent), std::move(completion));
  });
}

// Does nothing while an approval is shown, so requests are always presented one at a time from the
// front of the queue.
void AppModel::showNextApproval() {
  if (activeApproval_ || approvalQueue_.empty()) return;
  ApprovalRequest next = std::move(approvalQueue_.front());
  approvalQueue_.erase(approvalQueue_.begin());
  presentApproval(std::move(next));
}

void AppModel::answerActiveApproval(bool approved) {
  if (activeApproval_) decideApproval(activeApproval_->id, approved);
}

// Answers for an id that is no longer active (for example from a stale notification after an
// expiry) are ignored.
void AppModel::decideApproval(const UUID& id, bool approved) {
  if (!activeApproval_ || activeApproval_->id != id) return;
  notifications_.dismiss(id);
  ApprovalRequest request = std::move(*activeApproval_);
  // The slot is emptied before the answer runs and before the next request is shown, so the next
  // request can take it.
  setActiveApproval(std::nullopt);
  if (request.answer) request.answer(approved);
  showNextApproval();
}

// An expired request is not answered: its connection thread has already returned a denial.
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

void AppModel::refreshBrokerStatus() {
  // Without a broker all three lists are emptied; the three signals are sent in both cases.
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

// Runs a broker call either behind authorizeSensitive (verify true) or at once. On failure it
// reports and skips the status refresh and the notice.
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

// verify follows approve, so accepting a pairing needs authorization while refusing one runs at
// once.
void AppModel::decidePairing(const UUID& pairingID, bool approve) {
  brokerAction(
      L10n::key("Koppel deze agent aan Pelmora"), approve,
      [pairingID, approve](vostrand::AgentBroker& broker) { broker.decidePairing(pairingID, approve); },
      QString::fromUtf8(approve ? L10n::key("Agent gekoppeld · stel nu rechten in")
                                : L10n::key("Koppeling geweigerd")));
}

}  // namespace pelmora
