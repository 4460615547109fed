/*
 * Builds the detail page of one agent: a back link, the cleaned name with an enable switch, the
 * key fingerprint, a segmented control that picks the access or audit tab, and an AgentTabHost
 * that holds the chosen tab. Each time the page's detail tab changes, showTab builds a fresh tab
 * widget and the host slides and fades it in while the old one moves down, fades out and is
 * retired. The access tab holds one AccountGrantRow per model account. Each row reads the stored
 * grant through bindings and sends choices to the model through AgentPage. refresh passes down
 * only to the tab currently held.
 */
#include "PelmoraApp/Agents/AgentDetailView.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "PelmoraApp/Agents/AgentAuditTab.h"
#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AgentRules.h"
#include "PelmoraApp/Controls/AppActionMenu.h"
#include "PelmoraApp/Controls/AppSegmentedControl.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

using vostrand::GrantMode;
using vostrand::UUID;

namespace {

// Fixed width of every row's mode select, so the selects line up from row to row whatever their
// option titles.
constexpr int kModeSelectWidth = 124;
constexpr double kTabOffset = 5;  // tabs come in from, and leave towards, 5 points lower

// The raw string of a mode serves as the option value and the binding value; the binding's setter
// maps it back with fromRawValue.
QString rawMode(GrantMode mode) { return QString::fromUtf8(vostrand::GrantModes::rawValue(mode).data()); }

// The options in the order shown: deny, automatic, confirm; the titles are string-table keys.
QList<AppSelectOption> modeOptions() {
  return {
      AppSelectOption{rawMode(GrantMode::deny), QString::fromUtf8(L10n::key("Geen")), true},
      AppSelectOption{rawMode(GrantMode::auto_), QString::fromUtf8(L10n::key("Automatisch")), true},
      AppSelectOption{rawMode(GrantMode::confirm), QString::fromUtf8(L10n::key("Bevestigen")), true},
  };
}

// Full opacity removes the effect altogether instead of leaving an opacity effect at 1.0; Qt
// deletes the removed effect. An existing opacity effect is reused, and any other kind of effect
// is replaced. Values below 0 clamp to 0.
void setOpacity(QWidget* widget, double opacity) {
  if (!widget) return;
  if (opacity >= 1.0) {
    widget->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(std::clamp(opacity, 0.0, 1.0));
}

// Prefers heightForWidth, so a tab with wrapping text gets the height it needs at that width; a
// null widget counts as 0 high.
int heightFor(const QWidget* widget, int width) {
  if (!widget) return 0;
  return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

// ---------------------------------------------------------------------------
// AccountGrantRow

AccountGrantRow::AccountGrantRow(AgentPage& page, const UUID& agentID, const vostrand::OTPAccount& account,
                                 QWidget* parent)
    : QWidget(parent), page_(page), agentID_(agentID), account_(account) {
  // 12 points above and below, with the label, select and expiry menu on one line and the access
  // note under them.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 12, 0, 12);
  layout->setSpacing(8);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  // The account label is cleaned and cut to the display limit before it is shown.
  label_ = AgentParts::text(SafeDisplay::text(QString::fromStdString(account_.label()), AgentRules::displayLimit),
                            Style::smallMono(), TextColor::primary, this);
  line->addWidget(label_, 1, Qt::AlignVCenter);
  // The getter reads the stored grant at every draw and shows deny once the agent record is gone;
  // the setter ignores a value that is not a known raw mode.
  Binding<QVariant> mode{[this] {
                           const auto* record = agent();
                           return QVariant(rawMode(record ? AgentRules::shownMode(*record, account_.id)
                                                          : GrantMode::deny));
                         },
                         [this](const QVariant& value) {
                           if (const auto chosen = vostrand::GrantModes::fromRawValue(value.toString().toStdString())) {
                             chooseMode(*chosen);
                           }
                         }};
  mode_ = new AppSelect(std::move(mode), QString::fromUtf8(L10n::key("Recht")), modeOptions(), false, this);
  mode_->setFixedWidth(kModeSelectWidth);
  line->addWidget(mode_, 0, Qt::AlignVCenter);
  QList<AppActionOption> choices;
  // Each menu entry captures its own seconds; an empty value means no expiry.
  for (const auto& choice : AgentRules::expiryChoices()) {
    const std::optional<double> seconds = choice.seconds;
    choices.append(AppActionOption{QString::fromUtf8(choice.title), [this, seconds] { chooseExpiry(seconds); }});
  }
  expiry_ = new AppActionMenu(QString::fromUtf8(L10n::key("Vervaldatum")), QStringLiteral("calendar.badge.clock"),
                              std::move(choices), this);
  line->addWidget(expiry_, 0, Qt::AlignVCenter);
  layout->addLayout(line);
  note_ = new WrappedText(L10n::tr("Zet agenttoegang eerst aan via ⋯ bij de code."), Style::micro(), TextColor::muted,
                          this);
  layout->addWidget(note_);
  // account_ is a copy taken at construction, so a later change of agent access only shows once
  // AgentAccessTab::refresh rebuilds the rows.
  note_->setHidden(account_.agentAccess);
  // Sets the enabled states and the tooltip before the row is first shown.
  sync();
}

const vostrand::AgentRecord* AccountGrantRow::agent() const { return page_.agent(agentID_); }

QString AccountGrantRow::label() const { return label_->text(); }
bool AccountGrantRow::showsAccessNote() const { return !note_->isHidden(); }

void AccountGrantRow::sync() {
  const auto* record = agent();
  mode_->setEnabled(account_.agentAccess);
  // The expiry menu stays disabled while the agent record is missing.
  expiry_->setEnabled(record && AgentRules::expiryMenuEnabled(*record, account_));
  const vostrand::AgentGrant* grant = record ? AgentRules::grant(*record, account_.id) : nullptr;
  // The tooltip names the expiry date only if a grant exists and has one.
  expiry_->setToolTip(grant && grant->expiresAt ? L10n::tr("agent.access.until", L10n::dateTime(*grant->expiresAt))
                                                : L10n::tr("Geen vervaldatum"));
  // The select reads the stored mode whenever it draws.
  mode_->update();
  mode_->field()->update();
}

// The controls are not touched here; they follow the model on the next sync, so a refused change
// leaves them as they were. expiryForMode decides which expiry goes with the new mode.
void AccountGrantRow::chooseMode(GrantMode mode) {
  const auto* record = agent();
  if (!record) return;
  const auto expiresAt = AgentRules::expiryForMode(*record, account_.id, mode);
  page_.model().setGrant(mode, agentID_, account_.id, expiresAt);
}

// The current mode is kept, as modeForExpiry gives it; only the expiry changes.
void AccountGrantRow::chooseExpiry(std::optional<double> seconds) {
  const auto* record = agent();
  if (!record) return;
  const GrantMode mode = AgentRules::modeForExpiry(*record, account_.id);
  // Always counted from the moment of the choice, never added to what is left.
  std::optional<vostrand::Date> expiresAt;
  // Example: choosing 3600 seconds while 10 minutes are left sets the end to now plus 3600, not
  // now plus 4200. An empty choice leaves expiresAt empty and removes the expiry.
  if (seconds) expiresAt = page_.model().clock().now().adding(*seconds);
  page_.model().setGrant(mode, agentID_, account_.id, expiresAt);
}

void AccountGrantRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A one-point hairline along the bottom edge separates the rows.
  p.fillRect(QRect(0, height() - 1, width(), 1), Theme::colorsFor(this).hairline);
}

// ---------------------------------------------------------------------------
// AgentAccessTab

AgentAccessTab::AgentAccessTab(AgentPage& page, const UUID& agentID, QWidget* parent)
    : QWidget(parent), page_(page), agentID_(agentID) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  AgentParts::addToColumn(column, AgentParts::sectionTitle(QString::fromUtf8(L10n::key("ACCOUNTRECHTEN")), this));
  column->addSpacing(9);
  // The empty text shows only while the model has no accounts.
  emptyBox_ = AgentParts::padded(
      new WrappedText(L10n::tr("Voeg eerst een sleutel toe."), Style::smallMono(), TextColor::muted, this), 18, 18,
      this);
  column->addWidget(emptyBox_);
  rowsBox_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  column->addWidget(rowsBox_);
  revoke_ = AgentParts::actionLink(QString::fromUtf8(L10n::key("Trek agent in ↗")),
                                   [this] { page_.setRevokeCandidate(agentID_); }, this);
  column->addWidget(AgentParts::padded(revoke_, 30, 0, this));
}

bool AgentAccessTab::showsEmptyText() const { return !emptyBox_->isHidden(); }

// A linear search; returns null for an account with no row.
AccountGrantRow* AgentAccessTab::row(const UUID& accountID) const {
  for (AccountGrantRow* row : rows_) {
    if (row->account().id == accountID) return row;
  }
  return nullptr;
}

void AgentAccessTab::refresh() {
  const auto& accounts = page_.model().accounts();
  emptyBox_->setHidden(!accounts.empty());
  // Rows are built anew when the accounts, their labels or their agent access
  // change; a change of grant only updates them.
  const bool same = std::equal(accounts.begin(), accounts.end(), shownAccounts_.begin(), shownAccounts_.end(),
                               [](const vostrand::OTPAccount& a, const vostrand::OTPAccount& b) {
                                 return a.id == b.id && a.agentAccess == b.agentAccess && a.label() == b.label();
                               });
  if (!same) {
    // The old rows are retired before new ones are built in their place.
    for (AccountGrantRow* row : rows_) AgentParts::retire(row);
    rows_.clear();
    for (const auto& account : accounts) rows_.push_back(new AccountGrantRow(page_, agentID_, account, rowsBox_));
    // Kept as the reference for the next comparison.
    shownAccounts_ = accounts;
    AgentParts::arrange(rowsLayout_, std::vector<QWidget*>(rows_.begin(), rows_.end()));
    return;
  }
  for (AccountGrantRow* row : rows_) row->sync();
}

// ---------------------------------------------------------------------------
// AgentTabHost

AgentTabHost::AgentTabHost(QWidget* parent) : QWidget(parent) {
  // The height-for-width flag makes the parent layout ask heightForWidth, so the host takes the
  // height of the tab at the width it gets.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int AgentTabHost::heightForWidth(int width) const { return heightFor(current_, width); }

QSize AgentTabHost::sizeHint() const {
  const int width = current_ ? current_->sizeHint().width() : 0;
  // Once the host has a width, the height is measured at that width; before then the tab's
  // preferred width is used.
  return QSize(width, heightFor(current_, this->width() > 0 ? this->width() : width));
}

void AgentTabHost::present(QWidget* tab, bool animated) {
  // An earlier change lands first (its leaving tab goes).
  if (animation_ && animation_->state() == QAbstractAnimation::Running) animation_->setCurrentTime(animation_->duration());
  QPointer<QWidget> leaving = current_;
  current_ = tab;
  tab->setParent(this);
  // The filter passes the new tab's layout requests on to the host's geometry.
  tab->installEventFilter(this);
  // No animation is running at this point, so the new tab is placed at the origin with the full
  // height.
  layoutTabs();
  tab->show();
  updateGeometry();
  // The first tab appears without animation.
  if (!leaving) return;
  leaving->removeEventFilter(this);
  QPointer<QWidget> incoming(tab);
  // Both sides are QPointers, so a tab deleted during the animation is skipped. At t = 0 the
  // incoming tab sits 5 points down at opacity 0 and the leaving one sits at 0 with its effect
  // removed. At t = 0.5 both sit at lround(2.5) = 3.
  auto apply = [incoming, leaving](double t) {
    if (incoming) {
      incoming->move(0, int(std::lround(kTabOffset * (1.0 - t))));
      setOpacity(incoming, t);
    }
    if (leaving) {
      leaving->move(0, int(std::lround(kTabOffset * t)));
      setOpacity(leaving, 1.0 - t);
    }
  };
  // If motion is off or animate gives no animation, the old tab goes at once and the new one
  // settles in place.
  QVariantAnimation* animation = animated ? Motion::shared().animate(this, Motion::hover, 0.0, 1.0, apply) : nullptr;
  if (!animation) {
    AgentParts::retire(leaving);
    if (incoming) {
      incoming->move(0, 0);
      setOpacity(incoming, 1.0);
    }
    return;
  }
  // Applied before the first frame so the incoming tab never flashes at full opacity at the
  // origin.
  apply(0.0);
  animation_ = animation;
  // When the animation ends it no longer counts as running, so layoutTabs pins the tab back at the
  // origin.
  connect(animation, &QVariantAnimation::finished, this, [this, incoming, leaving] {
    AgentParts::retire(leaving);
    if (incoming) {
      incoming->move(0, 0);
      setOpacity(incoming, 1.0);
    }
    layoutTabs();
  });
}

// While the animation runs, the tab keeps the position the animation gave it and only its size
// follows the host; otherwise it is pinned at the origin.
void AgentTabHost::layoutTabs() {
  if (!current_) return;
  const bool moving = animation_ && animation_->state() == QAbstractAnimation::Running;
  const QPoint position = moving ? current_->pos() : QPoint(0, 0);
  current_->setGeometry(QRect(position, QSize(width(), heightFor(current_, width()))));
}

void AgentTabHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutTabs();
}

bool AgentTabHost::eventFilter(QObject* watched, QEvent* event) {
  // Only the current tab's layout requests count; the leaving tab's filter was removed in present.
  if (watched == current_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    layoutTabs();
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// AgentDetailView

AgentDetailView::AgentDetailView(AgentPage& page, const UUID& agentID, QWidget* parent)
    : AgentRouteView(page, parent), agentID_(agentID) {
  // Goes back to the overview route.
  back_ = AgentParts::backLink(QString::fromUtf8(L10n::key("← Agenten")),
                               [this] { page_.navigate(AgentRoute::overview()); }, this);
  AgentParts::addToColumn(column_, back_);
  column_->addSpacing(25);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  title_ = AgentParts::text(QString(), AgentParts::titleFont(), TextColor::primary, this);
  header->addWidget(title_, 1, Qt::AlignVCenter);
  // Reads false once the record is gone; a flip goes straight to the model, and the switch redraws
  // from the stored value.
  Binding<bool> enabled{[this] {
                          const auto* record = page_.agent(agentID_);
                          return record && record->enabled;
                        },
                        [this](const bool& value) { page_.model().setAgentEnabled(value, agentID_); }};
  // The switch's label is not drawn; assistive technologies read it.
  switch_ = new AppToggle(L10n::tr("Agent actief"), std::move(enabled), AppSwitchStyle{false}, this);
  header->addWidget(switch_, 0, Qt::AlignVCenter);
  column_->addLayout(header);

  column_->addSpacing(7);
  fingerprint_ = AgentParts::text(QString(), Style::micro(), TextColor::muted, this);
  column_->addWidget(fingerprint_);
  column_->addSpacing(24);

  QList<AppSelectOption> tabOptions;
  for (AgentDetailTab tab : {AgentDetailTab::access, AgentDetailTab::audit}) {
    // Each option uses the tab's raw value as both its value and its title.
    tabOptions.append(AppSelectOption{agentDetailTabRawValue(tab), agentDetailTabRawValue(tab), true});
  }
  Binding<QVariant> tab{[this] { return QVariant(agentDetailTabRawValue(page_.detailTab())); },
                        [this](const QVariant& value) {
                          // Unknown raw values are ignored.
                          if (const auto chosen = agentDetailTabFromRawValue(value.toString())) page_.setDetailTab(*chosen);
                        }};
  tabs_ = new AppSegmentedControl(std::move(tab), QString::fromUtf8(L10n::key("Onderdeel")), std::move(tabOptions), this);
  column_->addWidget(tabs_);
  column_->addSpacing(26);

  host_ = new AgentTabHost(this);
  column_->addWidget(host_);
  // The control is repainted because its binding reads the page's tab. A new tab is built and
  // animated on every change, while the first tab below is shown without motion.
  connect(&page_, &AgentPage::detailTabChanged, this, [this] {
    tabs_->update();
    showTab(true);
  });
  showTab(false);
}

QString AgentDetailView::title() const { return title_->text(); }
QString AgentDetailView::fingerprintLine() const { return fingerprint_->text(); }
AgentAccessTab* AgentDetailView::accessTab() const { return access_; }
AgentAuditTab* AgentDetailView::auditTab() const { return audit_; }

// A new tab widget is built each time and refreshed before it is presented, so it has content at
// its first layout. The pointer to the other tab is cleared so that refresh reaches only the tab
// shown.
void AgentDetailView::showTab(bool animated) {
  QWidget* tab = nullptr;
  if (page_.detailTab() == AgentDetailTab::access) {
    auto* access = new AgentAccessTab(page_, agentID_, host_);
    access->refresh();
    access_ = access;
    audit_ = nullptr;
    tab = access;
  } else {
    auto* audit = new AgentAuditTab(page_, agentID_, host_);
    audit->refresh();
    audit_ = audit;
    access_ = nullptr;
    tab = audit;
  }
  host_->present(tab, animated);
}

void AgentDetailView::refresh() {
  const auto* record = page_.agent(agentID_);
  // With the record gone, the last texts shown stay as they were.
  if (!record) return;
  // The name as the agent sent it, cleaned, never read as a key of the string tables.
  title_->setText(SafeDisplay::text(QString::fromStdString(record->name), AgentRules::displayLimit));
  // The fingerprint goes in as an argument of the string-table entry.
  fingerprint_->setText(L10n::tr("agent.key.fingerprint", QString::fromStdString(record->fingerprint())));
  switch_->update();
  if (access_) access_->refresh();
  if (audit_) audit_->refresh();
}

}  // namespace pelmora
