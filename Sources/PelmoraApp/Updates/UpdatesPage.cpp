/*
 * Builds the updates page as one vertical stack of spaced rows and keeps it in step with the
 * UpdateManager. The manager's changed signal runs sync(), which rewrites the texts and decides
 * which buttons take clicks and which rows show. A language change runs retranslate(), which
 * resets the fixed labels and then syncs, while a theme change only repaints. The buttons forward
 * to the manager's check and updateAndRestart.
 */
#include "PelmoraApp/Updates/UpdatesPage.h"

#include <QPainter>
#include <QVBoxLayout>

#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Updates/UpdateManager.h"

namespace pelmora {

namespace {

constexpr double kDisabledOpacity = 0.45;

// A plain text button that is drawn faded while it takes no clicks.
class PageButton : public TextButton {
 public:
  PageButton(QString title, QFont font, QWidget* parent) : TextButton(std::move(title), std::move(font), TextColor::accent, parent) {}

 protected:
  // Setting the opacity before TextButton draws fades everything it paints, to 45% while the
  // button is disabled.
  void paintControl(QPainter& painter) override {
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    TextButton::paintControl(painter);
  }
};

// `content` with space above and below it, so that the space goes when the
// content is hidden.
QWidget* spaced(QWidget* content, int above, int below, QWidget* parent, Qt::Alignment alignment = {}) {
  // The margins sit on the wrapper row, not on the content, so hiding the returned row, as sync
  // does for the progress and status rows, removes the space as well.
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, above, 0, below);
  layout->setSpacing(0);
  layout->addWidget(content, 0, alignment);
  return row;
}

// The settings pages' building blocks: the back button, the page title, the
// small section heading and the rule between groups.
TextButton* makeBackButton(QWidget* parent) { return new PageButton(QString(), Style::smallMono(), parent); }

PaintedText* pageTitle(QWidget* parent) {
  return new PaintedText(QString(), FontLoader::monospaceFont(25), TextColor::primary, parent);
}

PaintedText* sectionHeading(QWidget* parent) {
  auto* heading = new PaintedText(QString(), Style::micro(), TextColor::muted, parent);
  heading->setLetterSpacing(0.8);
  return heading;
}

QWidget* rule(QWidget* parent) { return new Hairline(parent); }

// A text that wraps onto as many lines as it needs: its height follows its
// width, with no fixed limit.
PaintedText* wrappingText(QFont font, TextColor color, QWidget* parent) {
  auto* text = new PaintedText(QString(), std::move(font), color, parent);
  text->setWordWrap(true);
  // A minimum vertical policy with height-for-width lets the layout give the text the height its
  // wrapped lines need at the current width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  text->setSizePolicy(policy);
  return text;
}

QString versionAndBuild(const QString& version, std::int64_t build) {
  // The build goes to the translated "update.version.build" text as a long long.
  return L10n::tr("update.version.build", version, static_cast<long long>(build));
}

}  // namespace

UpdatesPage::UpdatesPage(UpdateManager& updates, std::function<void()> back, QWidget* parent)
    : QWidget(parent), updates_(updates), backAction_(std::move(back)) {
  setObjectName(QStringLiteral("pelmora-updates-page"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  back_ = makeBackButton(this);
  layout->addWidget(spaced(back_, 0, 20, this, Qt::AlignLeft));
  title_ = pageTitle(this);
  layout->addWidget(spaced(title_, 0, 26, this));
  heading_ = sectionHeading(this);
  layout->addWidget(heading_);
  installedVersion_ = new PaintedText(QString(), FontLoader::monospaceFont(20), TextColor::primary, this);
  layout->addWidget(spaced(installedVersion_, 9, 25, this));
  layout->addWidget(rule(this));

  // The switch reads and writes through the manager: it shows automaticChecks() when drawn, and a
  // flip calls setAutomaticChecks, which stores the choice and, when on, starts.
  automatic_ = new AppToggle(QString(),
                             Binding<bool>{[this] { return updates_.automaticChecks(); },
                                           [this](const bool& on) { updates_.setAutomaticChecks(on); }},
                             AppSwitchStyle{true}, this);
  layout->addWidget(spaced(automatic_, 18, 18, this));
  layout->addWidget(rule(this));

  check_ = new PageButton(QString(), Style::smallMono(), this);
  layout->addWidget(spaced(check_, 25, 0, this, Qt::AlignLeft));

  progress_ = new ActivityIndicator(this);
  progressRow_ = spaced(progress_, 15, 0, this, Qt::AlignLeft);
  layout->addWidget(progressRow_);

  status_ = wrappingText(Style::smallMono(), TextColor::muted, this);
  statusRow_ = spaced(status_, 15, 0, this);
  layout->addWidget(statusRow_);

  // The available section has its own stack, so sync can hide the version, the update button and
  // the hint together.
  availableSection_ = new QWidget(this);
  auto* available = new QVBoxLayout(availableSection_);
  available->setContentsMargins(0, 0, 0, 0);
  available->setSpacing(0);
  availableVersion_ = new PaintedText(QString(), FontLoader::monospaceFont(20), TextColor::primary, availableSection_);
  available->addWidget(spaced(availableVersion_, 20, 0, availableSection_));
  update_ = new PageButton(QString(), Style::smallMono(), availableSection_);
  available->addWidget(spaced(update_, 12, 0, availableSection_, Qt::AlignLeft));
  hint_ = wrappingText(Style::micro(), TextColor::muted, availableSection_);
  available->addWidget(spaced(hint_, 12, 0, availableSection_));
  layout->addWidget(availableSection_);
  // Extra height goes below the content; wrapped texts get theirs first.
  layout->addStretch();

  // Each connection takes the page as its context, so it ends when the page is destroyed.
  connect(back_, &QAbstractButton::clicked, this, [this] {
    if (backAction_) backAction_();
  });
  // The manager ignores a second request while one runs.
  connect(check_, &QAbstractButton::clicked, this, [this] { updates_.check(false); });
  connect(update_, &QAbstractButton::clicked, this, [this] { updates_.updateAndRestart(); });
  // changed follows each of the manager's specific signals, so this one handler covers them all.
  connect(&updates_, &UpdateManager::changed, this, &UpdatesPage::sync);
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &UpdatesPage::retranslate);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));

  retranslate();
}

void UpdatesPage::retranslate() {
  back_->setTitle(L10n::tr("← Instellingen"));
  title_->setText(L10n::tr("Updates."));
  heading_->setText(L10n::tr("update.installed"));
  automatic_->setLabel(L10n::tr("update.automatic"));
  check_->setTitle(L10n::tr("update.check"));
  update_->setTitle(L10n::tr("update.action"));
  hint_->setText(L10n::tr("update.install.hint"));
  // The installed and available version lines are translated texts too, so a language change runs
  // sync again.
  sync();
}

void UpdatesPage::sync() {
  installedVersion_->setText(versionAndBuild(updates_.version(), updates_.build()));
  // The switch keeps no copy of the value; a repaint makes it read automaticChecks() again.
  automatic_->update();
  // Checking needs an idle manager and a named feed; outside a bundle the feed is empty, so the
  // button stays disabled.
  check_->setEnabled(!updates_.busy() && !updates_.feedURL().isEmpty());
  progressRow_->setVisible(updates_.busy());

  const auto& status = updates_.status();
  status_->setText(status.value_or(QString()));
  statusRow_->setVisible(status.has_value());

  const auto& available = updates_.available();
  // The version text is rewritten only while an update is known; otherwise the section is hidden,
  // so its old text never shows.
  if (available) availableVersion_->setText(versionAndBuild(QString::fromStdString(available->version), available->build));
  // Only busy() gates the update button, so it is disabled, for example, during a check or a
  // download.
  update_->setEnabled(!updates_.busy());
  availableSection_->setVisible(available.has_value());
}

}  // namespace pelmora
