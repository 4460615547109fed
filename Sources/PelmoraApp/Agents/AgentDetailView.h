#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

#include "PelmoraApp/Agents/AgentPage.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/UUID.h"

class QVBoxLayout;
class QVariantAnimation;

namespace pelmora {

class AgentAuditTab;
class AppActionMenu;
class AppSegmentedControl;
class AppSelect;
class AppToggle;
class PaintedText;
class TextButton;

// One account's grant for the agent: the account's label, the mode select
// (no access, automatic, confirm) and the expiry menu. Both controls show the
// stored grant; a choice goes to the model and the controls follow what it
// then holds, so a refused or failed change shows no change.
class AccountGrantRow : public QWidget {
  Q_OBJECT

 public:
  AccountGrantRow(AgentPage& page, const vostrand::UUID& agentID, const vostrand::OTPAccount& account,
                  QWidget* parent = nullptr);

  const vostrand::OTPAccount& account() const { return account_; }
  // Takes the account's current state (its grant may have changed).
  void sync();

  QString label() const;
  AppSelect* modeSelect() const { return mode_; }
  AppActionMenu* expiryMenu() const { return expiry_; }
  // Shown while the account's agent access is off.
  bool showsAccessNote() const;

  // The mode chosen in the select (also the one already shown).
  void chooseMode(vostrand::GrantMode mode);
  // An expiry choice of the menu: none removes the expiry, else it ends this
  // many seconds from now.
  void chooseExpiry(std::optional<double> seconds);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const vostrand::AgentRecord* agent() const;

  AgentPage& page_;
  vostrand::UUID agentID_;
  vostrand::OTPAccount account_;
  PaintedText* label_;
  AppSelect* mode_;
  AppActionMenu* expiry_;
  QWidget* note_;
};

// The "Toegang" tab: every account with the agent's grant for it, and the
// link that starts revoking the agent.
class AgentAccessTab : public QWidget {
  Q_OBJECT

 public:
  AgentAccessTab(AgentPage& page, const vostrand::UUID& agentID, QWidget* parent = nullptr);
  void refresh();

  bool showsEmptyText() const;
  std::vector<AccountGrantRow*> rows() const { return rows_; }
  AccountGrantRow* row(const vostrand::UUID& accountID) const;
  TextButton* revokeLink() const { return revoke_; }

 private:
  AgentPage& page_;
  vostrand::UUID agentID_;
  QWidget* emptyBox_;
  QVBoxLayout* rowsLayout_;
  QWidget* rowsBox_;
  // What the rows were built from: the account, its label and agent access.
  std::vector<vostrand::OTPAccount> shownAccounts_;
  std::vector<AccountGrantRow*> rows_;
  TextButton* revoke_;
};

// The two tabs' place: the tab shown, and while the tab changes, the one
// leaving too; as tall as the tab shown.
class AgentTabHost : public QWidget {
  Q_OBJECT

 public:
  explicit AgentTabHost(QWidget* parent = nullptr);

  QWidget* current() const { return current_; }
  // Shows `tab` in place of the current one, fading and moving unless motion is off.
  void present(QWidget* tab, bool animated);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutTabs();

  QPointer<QWidget> current_;
  QPointer<QVariantAnimation> animation_;
};

// One agent in detail: its name with the switch that pauses it, its key
// fingerprint, and the access and audit tabs.
class AgentDetailView : public AgentRouteView {
  Q_OBJECT

 public:
  AgentDetailView(AgentPage& page, const vostrand::UUID& agentID, QWidget* parent);
  void refresh() override;

  const vostrand::UUID& agentID() const { return agentID_; }
  TextButton* backLink() const { return back_; }
  QString title() const;
  AppToggle* enableSwitch() const { return switch_; }
  QString fingerprintLine() const;
  AppSegmentedControl* tabSwitch() const { return tabs_; }
  // The tab's content while it is shown, else none.
  AgentAccessTab* accessTab() const;
  AgentAuditTab* auditTab() const;

 private:
  void showTab(bool animated);

  vostrand::UUID agentID_;
  TextButton* back_;
  PaintedText* title_;
  AppToggle* switch_;
  PaintedText* fingerprint_;
  AppSegmentedControl* tabs_;
  AgentTabHost* host_;
  QPointer<AgentAccessTab> access_;
  QPointer<AgentAuditTab> audit_;
};

}  // namespace pelmora
