/*
 * Implements the agents page as a scroll area whose content widget holds route views, all placed
 * at the same inset spot. A route change goes through navigate, which asks buildView for a fresh
 * view; present then shows that view and retires the old one, either at once or when the page
 * transition ends. Model signals refresh the shown view only while the page is active, and a
 * change in the agent list first runs followAgentList, which may navigate. Non-spontaneous show
 * and hide events call enter and leave, which reset the view state. The two confirmation dialogs
 * are made on first use and are opened or closed by the sync methods to match confirmClear_ and
 * revokeCandidate_.
 */
#include "PelmoraApp/Agents/AgentPage.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "PelmoraApp/Agents/AgentAddView.h"
#include "PelmoraApp/Agents/AgentDetailView.h"
#include "PelmoraApp/Agents/AgentOverview.h"
#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AgentRules.h"
#include "PelmoraApp/Agents/AuditPresentation.h"
#include "PelmoraApp/Controls/ListScrollArea.h"
#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Look/PageTransition.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

using vostrand::UUID;

// Zero margins and spacing, so a route's parts sit flush in the column that layoutRoutes sizes.
// Each subclass adds its parts through column_.
AgentRouteView::AgentRouteView(AgentPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
}

// The scroll area's content: the route views on top of one another at the
// top leading corner, inset from the edges, as tall as the one shown.
class AgentPage::RouteHost : public QWidget {
 public:
  // The host has no layout and paints no background of its own; layoutRoutes sizes and places its
  // child views by hand.
  explicit RouteHost(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }
};

AgentPage::AgentPage(AppModel& model, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)) {
  setObjectName(QStringLiteral("pelmora-agent-page"));
  auditFilter_ = AuditPresentation::allFilter();
  addProfile_ = AgentRules::newProfile();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scrollArea_ = newListScrollArea(this);
  host_ = new RouteHost(scrollArea_);
  scrollArea_->setWidget(host_);
  // The host is watched for LayoutRequest and the viewport for Resize; both lead to layoutRoutes
  // in eventFilter.
  host_->installEventFilter(this);
  scrollArea_->viewport()->installEventFilter(this);
  layout->addWidget(scrollArea_);

  // The model refreshes its lists every second and after each agent operation;
  // the page follows them only while it is shown.
  connect(&model_, &AppModel::brokerAgentsChanged, this, [this] {
    if (!active_) return;
    followAgentList();
    refreshView();
  });
  for (auto signal : {&AppModel::pendingPairingsChanged, &AppModel::auditEventsChanged, &AppModel::accountsChanged,
                      &AppModel::apiRunningChanged, &AppModel::agentServerFingerprintChanged, &AppModel::nowChanged}) {
    connect(&model_, signal, this, [this] {
      if (active_) refreshView();
    });
  }
}

// The dialogs are parented to the window and not to the page, so they are deleted here. A QPointer
// that is already null makes the delete a no-op.
AgentPage::~AgentPage() {
  delete clearConfirmation_.data();
  delete revokeConfirmation_.data();
}

DestructiveConfirmation* AgentPage::clearConfirmation() const { return clearConfirmation_; }
DestructiveConfirmation* AgentPage::revokeConfirmation() const { return revokeConfirmation_; }

void AgentPage::close() {
  if (close_) close_();
}

const vostrand::AgentRecord* AgentPage::agent(const UUID& id) const {
  for (const auto& record : model_.brokerAgents()) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

std::vector<UUID> AgentPage::agentIDs() const {
  std::vector<UUID> ids;
  ids.reserve(model_.brokerAgents().size());
  for (const auto& record : model_.brokerAgents()) ids.push_back(record.id);
  return ids;
}

// ---------------------------------------------------------------------------
// Showing and leaving

void AgentPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show and hide events come from the window system, for example when the window is
  // minimised and restored. Only shows from the application itself, and only an inactive page,
  // start a new session.
  if (!event->spontaneous() && !active_) enter();
}

void AgentPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && active_) leave();
}

void AgentPage::enter() {
  active_ = true;
  route_ = AgentRoute::overview();
  navigationForward_ = true;
  detailTab_ = AgentDetailTab::access;
  auditFilter_ = AuditPresentation::allFilter();
  hoveredAuditEventID_.reset();
  selectedAuditEventID_.reset();
  addName_.clear();
  addProfile_ = AgentRules::newProfile();
  approvedAgentID_.reset();
  confirmClear_ = false;
  revokeCandidate_.reset();
  // The ids are taken now, so agents already listed when the page is shown never count as freshly
  // approved.
  knownAgentIDs_ = agentIDs();
  // Without animation, a view left over from the earlier session is retired at once.
  present(buildView(route_), false);
}

void AgentPage::leave() {
  // The route view stays in place; the session's questions and selection are dropped.
  active_ = false;
  confirmClear_ = false;
  revokeCandidate_.reset();
  selectedAuditEventID_.reset();
  emit selectedAuditEventChanged();
  // active_ is already false here, so both syncs take the branch that rejects any open dialog.
  syncClearConfirmation();
  syncRevokeConfirmation();
}

void AgentPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Every text of the route is drawn anew in the new language.
  if (event->type() == QEvent::LanguageChange && active_) {
    present(buildView(route_), false);
    // Deleting the dialogs makes the syncs below build fresh ones. A question that is still open
    // reappears with its texts translated into the new language.
    delete clearConfirmation_.data();
    delete revokeConfirmation_.data();
    syncClearConfirmation();
    syncRevokeConfirmation();
  }
}

// ---------------------------------------------------------------------------
// Routes

void AgentPage::navigate(const AgentRoute& target) {
  // Returning early also means routeChanged is not emitted for the route already shown.
  if (target == route_) return;
  // The direction first: the change's transitions already use it.
  navigationForward_ = target.kind != AgentRoute::Kind::overview;
  route_ = target;
  // While the page is inactive only route_ changes, and enter later resets it to the overview.
  if (active_) present(buildView(route_), true);
  emit routeChanged();
}

AgentRouteView* AgentPage::buildView(const AgentRoute& route) {
  // Reset on every build. For example, a detail route for an agent missing from the model's list
  // builds an overview and sets this to true.
  standingIn_ = false;
  switch (route.kind) {
    case AgentRoute::Kind::overview: return new AgentOverview(*this, host_);
    case AgentRoute::Kind::add: return new AgentAddView(*this, host_);
    case AgentRoute::Kind::detail:
      if (agent(route.agentID)) return new AgentDetailView(*this, route.agentID, host_);
      standingIn_ = true;
      return new AgentOverview(*this, host_);
  }
  // Reached only for a kind outside the enum's listed values.
  return new AgentOverview(*this, host_);
}

void AgentPage::present(AgentRouteView* view, bool animated) {
  // A QPointer, so the old view reads as null if it was deleted before the transition ends.
  QPointer<AgentRouteView> leaving = current_;
  current_ = view;
  view->installEventFilter(this);
  // The view is filled before it is shown and laid out, so heightForWidth sees its real content.
  view->refresh();
  view->show();
  layoutRoutes();
  // Its place at rest, also while an earlier change still moves the others;
  // a new route starts at its top.
  view->move(kInset, kTopPadding);
  scrollArea_->verticalScrollBar()->setValue(0);
  // The first view of the page has nothing to replace.
  if (!leaving) return;
  leaving->removeEventFilter(this);
  QVariantAnimation* animation =
      animated ? PageTransition::run(this, leaving, view, navigationForward_) : nullptr;
  // When PageTransition::run gives no animation, or no animation was asked for, the old view is
  // retired immediately.
  if (!animation) {
    AgentParts::retire(leaving);
    return;
  }
  transition_ = animation;
  connect(animation, &QVariantAnimation::finished, this, [this, leaving] {
    // Retired only if it still exists and has not become the shown view again.
    if (leaving && leaving != current_) AgentParts::retire(leaving);
    // The transition has stopped, so this places the current view at rest.
    layoutRoutes();
  });
}

void AgentPage::refreshView() {
  if (!current_) return;
  // A detail whose agent went missing shows the overview in its place (the
  // list rule then moves the page to the overview proper).
  if (route_.isDetail() && !standingIn_ && !agent(route_.agentID)) {
    present(buildView(route_), false);
    return;
  }
  current_->refresh();
}

void AgentPage::followAgentList() {
  std::vector<UUID> ids = agentIDs();
  // The comparison is order-sensitive: the same ids in a new order also count as a change.
  if (ids == knownAgentIDs_) return;
  knownAgentIDs_ = std::move(ids);
  const auto listed = [this](const UUID& id) {
    return std::find(knownAgentIDs_.begin(), knownAgentIDs_.end(), id) != knownAgentIDs_.end();
  };
  // The approval is used once. The access tab is set before navigate, so the detail view is built
  // showing that tab.
  if (approvedAgentID_ && listed(*approvedAgentID_)) {
    const UUID id = *approvedAgentID_;
    approvedAgentID_.reset();
    setDetailTab(AgentDetailTab::access);
    navigate(AgentRoute::detail(id));
    return;
  }
  // Going to the overview sets navigationForward_ to false, so the transition runs backward.
  if (route_.isDetail() && !listed(route_.agentID)) navigate(AgentRoute::overview());
}

void AgentPage::layoutRoutes() {
  const int width = scrollArea_->viewport()->width();
  // For example, a 400 px viewport gives a 352 px column; a viewport narrower than 48 px gives 0.
  const int columnWidth = std::max(0, width - 2 * kInset);
  int contentHeight = 0;
  for (auto* view : host_->findChildren<AgentRouteView*>(QString(), Qt::FindDirectChildrenOnly)) {
    const int height = view->hasHeightForWidth() ? view->heightForWidth(columnWidth) : view->sizeHint().height();
    // A view in a transition is moved by it: only its size is set here.
    view->resize(columnWidth, height);
    // Only the current view sets the content height. A leaving view keeps its size during a
    // transition but does not stretch the scroll range.
    if (view == current_) {
      const bool moving = transition_ && transition_->state() == QAbstractAnimation::Running;
      if (!moving) view->move(kInset, kTopPadding);
      contentHeight = height;
    }
  }
  // For example, a current view 500 px tall gives a host that is 26 + 500 + 35 = 561 px high.
  host_->resize(width, kTopPadding + contentHeight + kBottomPadding);
}

bool AgentPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scrollArea_->viewport() && event->type() == QEvent::Resize) {
    layoutRoutes();
  } else if ((watched == current_ || watched == host_) && event->type() == QEvent::LayoutRequest) {
    layoutRoutes();
  }
  // The events are only observed, never consumed.
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// View state

void AgentPage::setDetailTab(AgentDetailTab tab) {
  if (tab == detailTab_) return;
  detailTab_ = tab;
  emit detailTabChanged();
}

// Unlike the other setters, this one emits even when the filter is unchanged.
void AgentPage::setAuditFilter(const QString& filter) {
  auditFilter_ = filter;
  emit auditFilterChanged();
}

void AgentPage::setHoveredAuditEventID(std::optional<UUID> id) {
  if (id == hoveredAuditEventID_) return;
  hoveredAuditEventID_ = id;
  emit hoveredAuditEventChanged();
}

void AgentPage::setSelectedAuditEventID(std::optional<UUID> id) {
  // Announced also when unchanged: a click on a row's button opens its detail
  // whatever became of an earlier one.
  selectedAuditEventID_ = id;
  emit selectedAuditEventChanged();
}

void AgentPage::setAddName(const QString& name) {
  if (name == addName_) return;
  addName_ = name;
  emit addNameChanged();
}

// No signal is emitted.
void AgentPage::drawNewProfile() { addProfile_ = AgentRules::newProfile(); }

// No signal is emitted; followAgentList reads the value at the next change of the agent list.
void AgentPage::setApprovedAgentID(std::optional<UUID> id) { approvedAgentID_ = id; }

void AgentPage::setConfirmClear(bool confirm) {
  confirmClear_ = confirm;
  // The sync opens or closes the dialog to match the new value.
  syncClearConfirmation();
}

void AgentPage::setRevokeCandidate(std::optional<UUID> id) {
  revokeCandidate_ = id;
  syncRevokeConfirmation();
}

// ---------------------------------------------------------------------------
// Confirmations

DestructiveConfirmation* AgentPage::newConfirmation() {
  // The dialog is parented to the window, which the destructor relies on when it deletes it.
  auto* confirmation = new DestructiveConfirmation(window());
  confirmation->setObjectName(QStringLiteral("pelmora-agent-confirmation"));
  return confirmation;
}

void AgentPage::syncClearConfirmation() {
  // With no open question, or an inactive page, any visible dialog is closed. The finished handler
  // then clears confirmClear_.
  if (!confirmClear_ || !active_) {
    if (clearConfirmation_ && clearConfirmation_->isVisible()) clearConfirmation_->reject();
    return;
  }
  if (!clearConfirmation_) {
    // The connections are made once per dialog object; a dialog rebuilt after a language change
    // gets new ones.
    clearConfirmation_ = newConfirmation();
    connect(clearConfirmation_, &DestructiveConfirmation::confirmed, this, [this] {
      model_.clearAudit();
      // Accepting emits finished, which resets confirmClear_.
      if (clearConfirmation_) clearConfirmation_->accept();
    });
    // However it closes, the question is answered.
    connect(clearConfirmation_, &QDialog::finished, this, [this](int) {
      confirmClear_ = false;
    });
  }
  // Texts are set just before each showing, and a dialog that is already visible is left alone.
  if (!clearConfirmation_->isVisible()) {
    clearConfirmation_->setTexts(L10n::tr("Auditgeschiedenis van alle agents wissen?"), L10n::tr("Annuleer"),
                                 L10n::tr("Wis geschiedenis"));
    clearConfirmation_->show();
  }
}

void AgentPage::syncRevokeConfirmation() {
  if (!revokeCandidate_ || !active_) {
    if (revokeConfirmation_ && revokeConfirmation_->isVisible()) revokeConfirmation_->reject();
    return;
  }
  if (!revokeConfirmation_) {
    revokeConfirmation_ = newConfirmation();
    connect(revokeConfirmation_, &DestructiveConfirmation::confirmed, this, [this] {
      // The candidate is copied and cleared before the call, so a second confirmed signal finds
      // nothing to revoke.
      if (const auto candidate = revokeCandidate_) {
        revokeCandidate_.reset();
        model_.revokeAgent(*candidate);
      }
      if (revokeConfirmation_) revokeConfirmation_->accept();
    });
    // However the dialog closes, the candidate is cleared, so a later sync does not reopen it.
    connect(revokeConfirmation_, &QDialog::finished, this, [this](int) { revokeCandidate_.reset(); });
  }
  if (!revokeConfirmation_->isVisible()) {
    revokeConfirmation_->setTexts(L10n::tr("Agent intrekken? Alle rechten vervallen direct."), L10n::tr("Annuleer"),
                                  L10n::tr("Trek toegang in"));
    revokeConfirmation_->show();
  }
}

}  // namespace pelmora
