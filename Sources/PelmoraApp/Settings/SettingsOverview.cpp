/*
 * Builds the settings overview column. It holds the header, the menu rows that lead to the agents
 * and to each section, an APP heading with the updates and feedback rows, and the launch-at-login
 * switch with a rule and an error text that is hidden until a failure. Each row's detail is a
 * function read when the row paints, so the constructor connects model, preference and update
 * signals to each row's update() to repaint it. The lambdas capture the page and the model by
 * reference, so both must outlive the column. addRow records every row in rows_, which lets row()
 * look one up by its title key.
 */
#include "PelmoraApp/Settings/SettingsOverview.h"

#include <QDesktopServices>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/SettingsPage.h"
#include "PelmoraApp/Updates/UpdateManager.h"

namespace pelmora {

using Section = SettingsPage::SettingsSection;

SettingsOverview::SettingsOverview(SettingsPage& page, std::function<void()> close, std::function<void()> openAgent,
                                   QWidget* parent)
    : SettingsColumn(parent), page_(page) {
  AppModel& model = page.model();
  addHeader(L10n::key("← Codes"), std::move(close), L10n::key("Instellingen."), 26);

  // The detail passes the broker agent count as an argument to the string-table key. The row's
  // action is the openAgent callback rather than a navigate call.
  auto* agents = addRow(
      L10n::key("Agenten"),
      [&model] { return L10n::tr("agents.connected.count", static_cast<long long>(model.brokerAgents().size())); },
      std::move(openAgent));
  // The detail returns the key itself; the row shows it through L10n::tr, so it appears
  // translated.
  addRow(L10n::key("Beveiliging"), [] { return QString::fromUtf8(L10n::key("Mac-verificatie")); },
         [&page] { page.navigate(Section::security); });
  auto* display = addRow(L10n::key("Weergave"), [&page] { return page.appearanceName(); },
                         [&page] { page.navigate(Section::appearance); });
  auto* labels = addRow(
      L10n::key("Labels"), [&model] { return QString::number(static_cast<qulonglong>(model.labels().size())); },
      [&page] { page.navigate(Section::labels); });
  // cloudStatusKey returns a key, which the row translates when it paints.
  auto* cloud = addRow(L10n::key("Cloudbackup"), [&page] { return page.cloudStatusKey(); },
                       [&page] { page.navigate(Section::cloudBackup); });

  addSpacing(30);
  add(SettingsBlocks::sectionHeading(L10n::key("APP"), this), false);
  addSpacing(12);
  auto* updates = addRow(L10n::key("Updates"), [&page] { return page.updates().summary(); },
                         [&page] { page.navigate(Section::updates); });
  addRow(L10n::key("feedback.title"), [] { return L10n::tr("feedback.hint"); },
         [&page] { QDesktopServices::openUrl(page.feedbackURL()); });

  addSpacing(10);
  // The toggle reads the page's last read status and writes through setLaunchAtLogin. That call
  // reads the status again and emits loginItemChanged, which repaints the switch below.
  loginSwitch_ = new AppToggle(
      L10n::tr("Start bij inloggen"),
      Binding<bool>{[&page] { return page.launchesAtLogin(); }, [&page](const bool& on) { page.setLaunchAtLogin(on); }},
      AppSwitchStyle{true}, this);
  add(loginSwitch_);
  addSpacing(10);
  add(SettingsBlocks::rule(this));

  // The error text sits in its own box with an 11-point top margin, so hiding the box also removes
  // the gap.
  loginErrorBox_ = new QWidget(this);
  auto* errorLayout = new QVBoxLayout(loginErrorBox_);
  errorLayout->setContentsMargins(0, 11, 0, 0);
  loginError_ = new LiveText([&page] { return page.loginItemError().value_or(QString()); }, Style::micro(),
                             TextColor::accent, loginErrorBox_);
  loginError_->setWordWrap(true);
  errorLayout->addWidget(loginError_);
  add(loginErrorBox_);
  // The box starts shown only if a failure is already stored, as when the overview is made again
  // by navigating back after a failed switch.
  loginErrorBox_->setVisible(page.loginItemError().has_value());

  // The details follow the model (and the window's state) while the page is shown.
  connect(&model, &AppModel::brokerAgentsChanged, agents, qOverload<>(&QWidget::update));
  connect(&Preferences::standard(), &Preferences::appearanceChanged, display, qOverload<>(&QWidget::update));
  connect(&model, &AppModel::labelsChanged, labels, qOverload<>(&QWidget::update));
  // These are the five cloud fields that cloudStatusKey reads, so any change among them repaints
  // the cloud row.
  for (auto signal : {&AppModel::cloudConnectionNameChanged, &AppModel::cloudPendingConnectionNameChanged,
                      &AppModel::cloudConnectionHealthyChanged, &AppModel::cloudConnectionCheckedChanged,
                      &AppModel::cloudBusyChanged}) {
    connect(&model, signal, cloud, qOverload<>(&QWidget::update));
  }
  connect(&page.updates(), &UpdateManager::changed, updates, qOverload<>(&QWidget::update));
  // The switch repaints, the error text re-reads its function, and the box follows whether a
  // failure is stored.
  connect(&page, &SettingsPage::loginItemChanged, this, [this] {
    loginSwitch_->update();
    loginError_->refresh();
    const bool failed = page_.loginItemError().has_value();
    // `appears` is true only on the change from hidden to shown, so a failure that was already
    // visible does not scroll the page again.
    const bool appears = failed && loginErrorBox_->isHidden();
    // The scroll waits one event-loop turn through a zero timer, so the newly shown box has been
    // laid out before ensureWidgetVisible measures it.
    loginErrorBox_->setVisible(failed);
    // Below the switch at the foot of the page: brought into view when it appears.
    if (appears) QTimer::singleShot(0, loginErrorBox_, [this] { page_.scrollArea()->ensureWidgetVisible(loginErrorBox_); });
  });
  // The toggle's label was translated once at construction, so a language change sets it again.
  connect(&Preferences::standard(), &Preferences::languageChanged, this,
          [this] { loginSwitch_->setLabel(L10n::tr("Start bij inloggen")); });
}

// Each row is parented to the column, added at full width, and appended to rows_ in the order it
// was created.
SettingsMenuRow* SettingsOverview::addRow(const char* titleKey, std::function<QString()> detail,
                                          std::function<void()> action) {
  auto* menuRow = new SettingsMenuRow(page_, titleKey, std::move(detail), std::move(action), this);
  add(menuRow);
  rows_.append(menuRow);
  return menuRow;
}

// This is a linear search, so the first row with a matching key wins; an unknown key gives null.
SettingsMenuRow* SettingsOverview::row(const QString& titleKey) const {
  for (SettingsMenuRow* candidate : rows_) {
    if (candidate->titleKey() == titleKey) return candidate;
  }
  return nullptr;
}

}  // namespace pelmora
