#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "PelmoraApp/Agents/AgentRoute.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/UUID.h"

class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace pelmora {

class AgentPage;
class AppModel;
class DestructiveConfirmation;

// One route of the agents page: a column of views drawn from the model and
// the page's state. The page calls refresh() whenever either changes; a view
// rebuilds only the parts whose content changed, so open lists, hover and
// focus survive the model's refresh every second.
class AgentRouteView : public QWidget {
  Q_OBJECT

 public:
  AgentRouteView(AgentPage& page, QWidget* parent);

  AgentPage& page() const { return page_; }
  virtual void refresh() = 0;

 protected:
  AgentPage& page_;
  QVBoxLayout* column_;
};

// The agents section of the main window: one scrollable column that shows the
// overview of paired agents, the flow that pairs a new agent, or one agent's
// detail with its grants and audit, moving between them with the page
// transition. It holds only view state; every change goes through the model.
//
// The view state lives while the section is shown: each time the page is
// shown it starts again at the overview with an empty name and a new client
// profile, and hiding it (another section, or the window going away) drops it.
// The page follows the model's list of agents: it opens a freshly approved
// agent's detail and leaves the detail of an agent that is gone. It also holds
// the page's two confirmations, clearing the audit log and revoking an agent.
class AgentPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kInset = 24;
  static constexpr int kTopPadding = 26;
  static constexpr int kBottomPadding = 35;

  // `close` leaves the page (the window's switch to the settings section).
  AgentPage(AppModel& model, std::function<void()> close, QWidget* parent = nullptr);
  ~AgentPage() override;

  AppModel& model() const { return model_; }
  // Runs the leave action.
  void close();

  // ---- View state ----
  const AgentRoute& route() const { return route_; }
  // Whether the last navigation went forward (anywhere but the overview).
  bool navigationForward() const { return navigationForward_; }
  // The only way the route changes; nothing happens for the route shown.
  void navigate(const AgentRoute& target);

  AgentDetailTab detailTab() const { return detailTab_; }
  void setDetailTab(AgentDetailTab tab);
  const QString& auditFilter() const { return auditFilter_; }
  void setAuditFilter(const QString& filter);
  const std::optional<vostrand::UUID>& hoveredAuditEventID() const { return hoveredAuditEventID_; }
  void setHoveredAuditEventID(std::optional<vostrand::UUID> id);
  const std::optional<vostrand::UUID>& selectedAuditEventID() const { return selectedAuditEventID_; }
  void setSelectedAuditEventID(std::optional<vostrand::UUID> id);
  const QString& addName() const { return addName_; }
  void setAddName(const QString& name);
  const QString& addProfile() const { return addProfile_; }
  // A new random client profile for the next agent.
  void drawNewProfile();
  const std::optional<vostrand::UUID>& approvedAgentID() const { return approvedAgentID_; }
  void setApprovedAgentID(std::optional<vostrand::UUID> id);
  bool confirmClear() const { return confirmClear_; }
  void setConfirmClear(bool confirm);
  const std::optional<vostrand::UUID>& revokeCandidate() const { return revokeCandidate_; }
  void setRevokeCandidate(std::optional<vostrand::UUID> id);

  // The agent of the model's list with this id, if any.
  const vostrand::AgentRecord* agent(const vostrand::UUID& id) const;

  // ---- Parts, for the window and for tests ----
  // Whether the page is shown and follows the model.
  bool isActive() const { return active_; }
  // The view of the route shown (the overview also stands in for a detail
  // whose agent is missing).
  AgentRouteView* currentView() const { return current_; }
  QScrollArea* scrollArea() const { return scrollArea_; }
  // The confirmations while they exist (they are made when first asked).
  DestructiveConfirmation* clearConfirmation() const;
  DestructiveConfirmation* revokeConfirmation() const;

 signals:
  void routeChanged();
  void detailTabChanged();
  void auditFilterChanged();
  void hoveredAuditEventChanged();
  void selectedAuditEventChanged();
  void addNameChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class RouteHost;

  void enter();
  void leave();
  void followAgentList();
  void refreshView();
  AgentRouteView* buildView(const AgentRoute& route);
  void present(AgentRouteView* view, bool animated);
  void layoutRoutes();
  DestructiveConfirmation* newConfirmation();
  void syncClearConfirmation();
  void syncRevokeConfirmation();
  std::vector<vostrand::UUID> agentIDs() const;

  AppModel& model_;
  std::function<void()> close_;

  // View state.
  AgentRoute route_ = AgentRoute::overview();
  bool navigationForward_ = true;
  AgentDetailTab detailTab_ = AgentDetailTab::access;
  QString auditFilter_;
  std::optional<vostrand::UUID> hoveredAuditEventID_;
  std::optional<vostrand::UUID> selectedAuditEventID_;
  QString addName_;
  QString addProfile_;
  std::optional<vostrand::UUID> approvedAgentID_;
  bool confirmClear_ = false;
  std::optional<vostrand::UUID> revokeCandidate_;

  bool active_ = false;
  // The agents' ids as the page last saw them (the list rule acts on a change).
  std::vector<vostrand::UUID> knownAgentIDs_;

  QScrollArea* scrollArea_;
  RouteHost* host_;
  QPointer<AgentRouteView> current_;
  QPointer<QVariantAnimation> transition_;
  // The detail route shows the overview while its agent is missing.
  bool standingIn_ = false;
  QPointer<DestructiveConfirmation> clearConfirmation_;
  QPointer<DestructiveConfirmation> revokeConfirmation_;
};

}  // namespace pelmora
