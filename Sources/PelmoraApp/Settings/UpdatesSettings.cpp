/*
 * Builds the updates page as a column of rows over an UpdateManager: the installed version, the
 * automatic-checks toggle, the check button, a progress indicator, the status text and the block
 * for an available update. Each text is a closure that reads the manager whenever it refreshes, so
 * the widgets keep no copy of its state. sync runs once at the end of construction and again on
 * every UpdateManager::changed. It refreshes the texts and decides which rows are enabled and
 * which are visible. Rows are wrapped by spaced, so hiding a row also removes its margins.
 */
#include "PelmoraApp/Settings/UpdatesSettings.h"

#include <QPainter>

#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Updates/UpdateManager.h"

namespace pelmora {

namespace {

// The fade used for the check button while the manager is busy or has no feed URL, and for the
// update button while it is busy.
constexpr double kDisabledOpacity = 0.45;

// An accent action of the page that is drawn faded while it takes no clicks.
class PageAction : public LiveButton {
 public:
  // The label is a closure that translates the key each time it is read, not a string fixed at
  // construction.
  PageAction(const char* key, QWidget* parent)
      : LiveButton([key] { return L10n::tr(QString::fromUtf8(key)); }, Style::smallMono(), TextColor::accent,
                   parent) {}

 protected:
  void paintControl(QPainter& painter) override {
    // The opacity is set before the base paint, so everything LiveButton draws comes out faded.
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    LiveButton::paintControl(painter);
  }
};

// `content` with space above and below it, so that the space goes when the
// content is hidden.
QWidget* spaced(QWidget* content, int above, int below, QWidget* parent, Qt::Alignment alignment = {}) {
  // Callers add and hide this wrapper, not the content; its margins carry the spacing, for example
  // 25 above and 0 below for the check button.
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, above, 0, below);
  layout->setSpacing(0);
  layout->addWidget(content, 0, alignment);
  return row;
}

// A text that wraps onto as many lines as it needs: its height follows its
// width, with no fixed limit.
LiveText* wrappingText(std::function<QString()> text, QFont font, QWidget* parent) {
  auto* label = new LiveText(std::move(text), std::move(font), TextColor::muted, parent);
  label->setWordWrap(true);
  // A Minimum vertical policy together with height-for-width lets the layout give the label as
  // many wrapped lines as its width needs.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  return label;
}

QString versionAndBuild(const QString& version, std::int64_t build) {
  return L10n::tr("update.version.build", version, static_cast<long long>(build));
}

}  // namespace

UpdatesSettings::UpdatesSettings(UpdateManager& updates, std::function<void()> back, QWidget* parent)
    : SettingsColumn(parent), updates_(updates) {
  addHeader(L10n::key("← Instellingen"), std::move(back), L10n::key("Updates."), 26);
  add(SettingsBlocks::sectionHeading(L10n::key("update.installed"), this), false);
  // The closure holds the manager by reference, so the manager must outlive this widget, just as
  // updates_ already requires.
  installedVersion_ = new LiveText([&updates] { return versionAndBuild(updates.version(), updates.build()); },
                                   SettingsBlocks::mono(20), TextColor::primary, this);
  add(spaced(installedVersion_, 9, 25, this));
  add(SettingsBlocks::rule(this));

  // The binding reads and writes the setting straight through the manager; sync repaints the
  // toggle so outside changes show.
  automatic_ = new AppToggle(L10n::tr("update.automatic"),
                             Binding<bool>{[&updates] { return updates.automaticChecks(); },
                                           [&updates](const bool& on) { updates.setAutomaticChecks(on); }},
                             AppSwitchStyle{true}, this);
  add(spaced(automatic_, 18, 18, this));
  add(SettingsBlocks::rule(this));

  check_ = new PageAction(L10n::key("update.check"), this);
  add(spaced(check_, 25, 0, this, Qt::AlignLeft));

  progress_ = new ActivityIndicator(this);
  // progressRow_ is kept so that sync can hide the indicator together with its 15-pixel top
  // margin.
  progressRow_ = spaced(progress_, 15, 0, this, Qt::AlignLeft);
  add(progressRow_);

  // The status is already translated; it is shown as the manager holds it.
  status_ = wrappingText([&updates] { return updates.status().value_or(QString()); }, Style::smallMono(), this);
  statusRow_ = spaced(status_, 15, 0, this);
  add(statusRow_);

  availableSection_ = new QWidget(this);
  auto* available = new QVBoxLayout(availableSection_);
  available->setContentsMargins(0, 0, 0, 0);
  available->setSpacing(0);
  availableVersion_ = new LiveText(
      [&updates] {
        // With no known update this yields an empty string; sync hides the whole section in that
        // case anyway.
        const auto& manifest = updates.available();
        return manifest ? versionAndBuild(QString::fromStdString(manifest->version), manifest->build) : QString();
      },
      SettingsBlocks::mono(20), TextColor::primary, availableSection_);
  available->addWidget(spaced(availableVersion_, 20, 0, availableSection_));
  update_ = new PageAction(L10n::key("update.action"), availableSection_);
  available->addWidget(spaced(update_, 12, 0, availableSection_, Qt::AlignLeft));
  auto* hint = wrappingText([] { return L10n::tr("update.install.hint"); }, Style::micro(), availableSection_);
  available->addWidget(spaced(hint, 12, 0, availableSection_));
  add(availableSection_);

  // The manager ignores a second request while one runs.
  connect(check_, &QAbstractButton::clicked, this, [this] { updates_.check(false); });
  connect(update_, &QAbstractButton::clicked, this, [this] { updates_.updateAndRestart(); });
  // Every manager change funnels into sync, because there is a single change signal for all of the
  // manager's state.
  connect(&updates_, &UpdateManager::changed, this, &UpdatesSettings::sync);
  // The toggle's label is a plain string rather than a closure, so it has to be retranslated here
  // by hand.
  connect(&Preferences::standard(), &Preferences::languageChanged, this,
          [this] { automatic_->setLabel(L10n::tr("update.automatic")); });
  // The first sync makes the first paint reflect the manager's current state.
  sync();
}

void UpdatesSettings::sync() {
  installedVersion_->refresh();
  automatic_->update();
  // Checking needs an idle manager and a feed URL: with busy false but an empty feedURL, the
  // button stays faded and takes no clicks.
  check_->setEnabled(!updates_.busy() && !updates_.feedURL().isEmpty());
  progressRow_->setVisible(updates_.busy());
  status_->refresh();
  // The row shows whenever a status exists, even an empty one, because only has_value is tested.
  statusRow_->setVisible(updates_.status().has_value());
  availableVersion_->refresh();
  update_->setEnabled(!updates_.busy());
  // Visibility follows available() alone, so a known update stays on screen while it downloads;
  // only its button is disabled.
  availableSection_->setVisible(updates_.available().has_value());
}

}  // namespace pelmora
