/*
 * The main window content. RootView keeps the shared interface state: the selected section, the
 * search text, the sort-options flag, the editor request, the delete candidate and onboarding. It
 * emits a signal on each change for the top bar, heading row, pages and sheets to follow. Pages
 * come from replaceable factories in Pages. The constructor builds them all into a PageArea under
 * a hidden working layout, then wires the codes page and the model, preference and theme signals.
 * The first show runs resolveLaunch, which starts the model and chooses between onboarding and the
 * working layout; updateContent and layoutParts then place the parts.
 */
#include "PelmoraApp/RootView.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QShortcut>

#include <algorithm>

#include "PelmoraApp/AppLanguage.h"
#include "PelmoraApp/AppModel.h"
#include "PelmoraApp/HeadingRow.h"
#include "PelmoraApp/MainWindowSheets.h"
#include "PelmoraApp/Motion.h"
#include "PelmoraApp/PageTransition.h"
#include "PelmoraApp/PlaceholderPages.h"
#include "PelmoraApp/Preferences.h"
#include "PelmoraApp/Theme.h"
#include "PelmoraApp/TopBar.h"
#include "PelmoraApp/WindowCanvas.h"

#if __has_include("PelmoraApp/CodesPage.h")
#include "PelmoraApp/CodesPage.h"
#define PELMORA_HAVE_CODES_PAGE 1
#endif

// The icon lives in this static library; its resources need registering.
static void registerAppIconResource() {
  // A function-local static runs its initialiser once, so Q_INIT_RESOURCE runs at most once
  // however often the launch is resolved.
  static const bool registered = [] {
    Q_INIT_RESOURCE(AppIcon);
    return true;
  }();
  (void)registered;
}

namespace pelmora {

using vostrand::OTPAccount;

QString sectionRawValue(Section section) {
  switch (section) {
    case Section::codes: return QStringLiteral("Codes");
    // These strings are exactly what sectionFromRawValue accepts; changing one changes the raw
    // values it matches.
    case Section::settings: return QStringLiteral("Instellingen");
    case Section::agent: return QStringLiteral("Agent");
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

std::optional<Section> sectionFromRawValue(const QString& raw) {
  for (Section section : {Section::codes, Section::settings, Section::agent}) {
    if (sectionRawValue(section) == raw) return section;
  }
  return std::nullopt;
}

// The area below the heading: the pages of the three sections on top of one
// another, clipped to it, one shown at a time.
class PageArea : public QWidget {
 public:
  explicit PageArea(QWidget* parent) : QWidget(parent) {}

  void addPage(QWidget* page) {
    if (!page) return;
    page->setParent(this);
    // A page fills the area when added and is resized with it in resizeEvent; the QPointer entries
    // skip pages deleted in the meantime.
    page->setGeometry(rect());
    pages_.append(page);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QWidget* page : pages_) {
      if (page) page->setGeometry(rect());
    }
  }

 private:
  QList<QPointer<QWidget>> pages_;
};

RootView::Pages RootView::defaultPages() {
  Pages pages;
#if defined(PELMORA_HAVE_CODES_PAGE)
  pages.codes = [](AppModel& model, QWidget* parent) -> QWidget* { return new CodesPage(model, parent); };
#else
  // Chosen at compile time: the placeholder is used when the codes page header is not available.
  pages.codes = [](AppModel& model, QWidget* parent) -> QWidget* { return new CodesPlaceholder(model, parent); };
#endif
  pages.settings = [](AppModel& model, std::function<void()> close, std::function<void()> openAgent,
                      QWidget* parent) -> QWidget* {
    return new SettingsPlaceholder(model, std::move(close), std::move(openAgent), parent);
  };
  pages.agent = [](AppModel& model, std::function<void()> close, QWidget* parent) -> QWidget* {
    return new AgentPlaceholder(model, std::move(close), parent);
  };
  pages.onboarding = [](AppModel& model, std::function<void()> addAccount, std::function<void()> finish,
                        QWidget* parent) -> QWidget* {
    return new OnboardingPlaceholder(model, std::move(addAccount), std::move(finish), parent);
  };
  pages.editor = [](AppModel& model, std::optional<OTPAccount> existing, std::function<void()> dismiss,
                    QWidget* parent) -> QWidget* {
    return new EditorPlaceholder(model, std::move(existing), std::move(dismiss), parent);
  };
  return pages;
}

RootView::RootView(AppModel& model, QWidget* parent, Pages pages)
    : QWidget(parent), model_(model), pages_(std::move(pages)) {
  setObjectName(QStringLiteral("pelmora-root"));
  canvas_ = new WindowCanvas(this);

  // Holds the top bar, heading row and pages. It stays hidden until the launch is resolved, so the
  // working layout never shows before the onboarding decision.
  working_ = new QWidget(this);
  topBar_ = new TopBar(*this, working_);
  headingRow_ = new HeadingRow(*this, working_);
  pageArea_ = new PageArea(working_);
  working_->hide();

  // The pages are built now, so that a page can find this view with of().
  if (pages_.codes) codesPage_ = pages_.codes(model_, pageArea_);
  if (pages_.settings) {
    settingsPage_ = pages_.settings(model_, [this] { showSection(Section::codes); },
                                    [this] { showSection(Section::agent); }, pageArea_);
  }
  if (pages_.agent) agentPage_ = pages_.agent(model_, [this] { showSection(Section::settings); }, pageArea_);
#if defined(PELMORA_HAVE_CODES_PAGE)
  // The cast is null when the factory built another widget, and the codes wiring is then skipped.
  if (auto* codes = qobject_cast<CodesPage*>(codesPage_)) {
    codes->setSearch(search_);
    connect(this, &RootView::searchChanged, codes, [this, codes] { codes->setSearch(search_); });
    // An empty EditorRequest asks for a new account.
    connect(codes, &CodesPage::addAccountRequested, this, [this] { setEditor(EditorRequest{}); });
    connect(codes, &CodesPage::editAccountRequested, this, &RootView::editAccount);
    connect(codes, &CodesPage::deleteAccountRequested, this,
            [this](const OTPAccount& account) { setDeleteCandidate(account); });
    connect(codes, &CodesPage::manageLabelsRequested, this, [this] { showSection(Section::settings); });
  }
#endif
  for (QWidget* page : {codesPage_, settingsPage_, agentPage_}) {
    pageArea_->addPage(page);
    // Only the codes page starts visible; later switches go through PageTransition in showSection.
    if (page) page->setVisible(page == codesPage_);
  }

  notice_ = new NoticeOverlay(this);
  sheets_ = new MainWindowSheets(*this);

  // Ctrl+N belongs to the add button: it works on every section, while the
  // working layout (and so the button) is there.
  auto* newAccount = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), topBar_);
  newAccount->setContext(Qt::WindowShortcut);
  connect(newAccount, &QShortcut::activated, this, &RootView::requestNewAccount);

  connect(headingRow_, &HeadingRow::heightChanged, this, &RootView::layoutParts);
  connect(&model_, &AppModel::accountsChanged, this, &RootView::emitFilteredChanged);
  connect(&model_, &AppModel::labelsChanged, this, &RootView::emitFilteredChanged);
  connect(&model_, &AppModel::labelAssignmentsChanged, this, &RootView::emitFilteredChanged);
  connect(&model_, &AppModel::nowChanged, this, [this] {
    // Only a search for code digits depends on the time.
    if (std::any_of(search_.begin(), search_.end(), [](QChar c) { return c.isDigit(); })) emitFilteredChanged();
  });
  connect(&model_, &AppModel::noticeChanged, this, [this] { notice_->setText(model_.notice()); });

  Preferences& preferences = Preferences::standard();
  connect(&preferences, &Preferences::codeSortModeChanged, this, [this] {
    emit sortModeChanged();
    emitFilteredChanged();
  });
  connect(&preferences, &Preferences::languageChanged, this, [this] {
    retranslate();
    emitFilteredChanged();
  });
  connect(&Theme::shared(), &Theme::colorsChanged, this, &RootView::applyScheme);
  Theme::shared();
  applyScheme();
  updateContent();
}

RootView::~RootView() = default;

RootView* RootView::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* root = qobject_cast<RootView*>(w)) return root;
  }
  return nullptr;
}

QWidget* RootView::page(Section section) const {
  switch (section) {
    case Section::codes: return codesPage_;
    case Section::settings: return settingsPage_;
    case Section::agent: return agentPage_;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// State

void RootView::showSection(Section target) {
  // Choosing the current section runs no transition and emits nothing.
  if (target == selection_) return;
  setShowingSortOptions(false);
  const Section from = selection_;
  // The direction follows the enumerators' numeric order: moving to a higher value counts as
  // forward.
  navigationForward_ = static_cast<int>(from) < static_cast<int>(target);
  selection_ = target;
  PageTransition::run(this, page(from), page(target), navigationForward_);
  emit selectionChanged();
}

void RootView::setSearch(const QString& text) {
  // An unchanged text emits nothing, so the filtered list is not rebuilt.
  if (text == search_) return;
  search_ = text;
  emit searchChanged();
  emitFilteredChanged();
}

QString RootView::sortModeRawValue() const { return Preferences::standard().codeSortMode(); }

// The stored raw text is turned into a mode by fromPreference, whatever the preference holds.
AccountSortMode RootView::sortMode() const { return AccountSortMode::fromPreference(sortModeRawValue()); }

void RootView::setSortMode(AccountSortMode mode) {
  // Written also when unchanged: choosing the current mode stores it again.
  Preferences::standard().setCodeSortMode(mode.rawValue());
}

void RootView::setShowingSortOptions(bool showing) {
  if (showing == showingSortOptions_) return;
  showingSortOptions_ = showing;
  emit showingSortOptionsChanged();
}

void RootView::requestNewAccount() {
  // Switches to the codes section before opening an empty editor request.
  showSection(Section::codes);
  setEditor(EditorRequest{});
}

std::vector<OTPAccount> RootView::filtered() const {
  // Filters by the search text first, then sorts in the current language's locale. The label
  // closure gives the sort each account's label name, or none for an account without a label.
  const std::vector<OTPAccount> matching = model_.filteredAccounts(search_);
  const QLocale locale(AppLanguage::currentCode());
  return AccountSortMode::sorted(matching, sortMode(), locale,
                                 [this](const OTPAccount& account) -> std::optional<std::string> {
                                   const auto label = model_.label(account);
                                   if (!label) return std::nullopt;
                                   return label->name.toStdString();
                                 });
}

void RootView::emitFilteredChanged() { emit filteredChanged(); }

// Emits even when the request is unchanged.
void RootView::setEditor(std::optional<EditorRequest> request) {
  editor_ = std::move(request);
  emit editorChanged();
}

// A fresh random id for each edit makes two edits of the same account distinct requests.
void RootView::editAccount(const OTPAccount& account) { setEditor(EditorRequest{vostrand::UUID::random(), account}); }

void RootView::setDeleteCandidate(std::optional<OTPAccount> account) {
  deleteCandidate_ = std::move(account);
  emit deleteCandidateChanged();
}

// ---------------------------------------------------------------------------
// Launch and onboarding

void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The canvas is refreshed before the launch is resolved, so the surface colour is current when
  // the content first appears.
  canvas_->update(Theme::colorsFor(this).surface);
  resolveLaunch();
  sheets_->sync();
}

void RootView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!isVisible()) sheets_->suspend();
}

void RootView::resolveLaunch() {
  // Every appearance: the application icon (a missing resource is skipped).
  registerAppIconResource();
  const QIcon icon(QStringLiteral(":/AppIcon/PelmoraIcon-v2.svg"));
  // The icon is applied only when the resource provides at least one size; otherwise the current
  // window icon stays.
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) QApplication::setWindowIcon(icon);
  // Everything below runs once per RootView; only the icon is applied again on each show.
  if (didResolveLaunch_) return;

  model_.start();
  if (pages_.startUpdates) pages_.startUpdates();
  Preferences& preferences = Preferences::standard();
  if (!preferences.onboardingCompleted()) {
    // A store that already has accounts marks onboarding as completed without showing it.
    if (!model_.accounts().empty()) {
      preferences.setOnboardingCompleted(true);
    } else {
      showingOnboarding_ = true;
    }
  }
  // Set before updateContent, which shows the working layout or builds onboarding only once this
  // is true.
  didResolveLaunch_ = true;
  updateContent();
  emit launchResolved();
  // onboardingChanged is emitted only when onboarding is actually shown.
  if (showingOnboarding_) emit onboardingChanged();
}

void RootView::finishOnboarding() {
  // Stored even when onboarding is not showing, so completion is recorded in every case.
  Preferences::standard().setOnboardingCompleted(true);
  if (!showingOnboarding_) return;
  showingOnboarding_ = false;
  // The page is kept through a QPointer so that it can fade out while updateContent already treats
  // onboarding as gone.
  QPointer<QWidget> leaving = onboarding_.data();
  onboarding_ = nullptr;
  updateContent();
  if (leaving) {
    leaving->raise();
    auto* effect = new QGraphicsOpacityEffect(leaving);
    leaving->setGraphicsEffect(effect);
    QVariantAnimation* fade = Motion::shared().animate(leaving, Motion::section, 1.0, 0.0, [leaving](double t) {
      if (!leaving) return;
      if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(leaving->graphicsEffect())) e->setOpacity(std::clamp(t, 0.0, 1.0));
      // The fade runs from 1.0 to 0.0, and the page is deleted when it reaches 0. When Motion
      // returns no animation, the page is deleted at once below.
      if (t <= 0.0) leaving->deleteLater();
    });
    if (!fade) leaving->deleteLater();
  }
  emit onboardingChanged();
}

void RootView::updateContent() {
  const bool working = didResolveLaunch_ && !showingOnboarding_;
  working_->setVisible(working);
  // Built once, and only after the launch is resolved. It is parented to this view rather than to
  // the page area, so it covers the whole view.
  if (didResolveLaunch_ && showingOnboarding_ && !onboarding_ && pages_.onboarding) {
    onboarding_ = pages_.onboarding(
        model_, [this] { setEditor(EditorRequest{}); }, [this] { finishOnboarding(); }, this);
    if (onboarding_) {
      onboarding_->setGeometry(rect());
      onboarding_->show();
    }
  }
  layoutParts();
}

// ---------------------------------------------------------------------------
// Layout, appearance, language

void RootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

void RootView::layoutParts() {
  const QRect area = rect();
  working_->setGeometry(area);
  topBar_->setGeometry(0, 0, area.width(), kTopBarHeight);
  const int headingHeight = headingRow_->sizeHint().height();
  headingRow_->setGeometry(0, kTopBarHeight, area.width(), headingHeight);
  const int top = kTopBarHeight + headingHeight;
  // The page area gets what is left below the top bar and heading row, clamped at 0 when the view
  // is shorter than both.
  pageArea_->setGeometry(0, top, area.width(), std::max(0, area.height() - top));
  if (onboarding_) onboarding_->setGeometry(area);
  // The notice is placed and raised last, so it stays above the pages and onboarding.
  notice_->place();
  notice_->raise();
}

void RootView::mousePressEvent(QMouseEvent* event) {
  // Only presses in the top-bar strip are offered to mover_; when it takes one, the event ends
  // here.
  if (event->position().y() < kTopBarHeight && mover_.press(this, event)) return;
  QWidget::mousePressEvent(event);
}

void RootView::mouseMoveEvent(QMouseEvent* event) {
  // Moves and releases go to mover_ wherever they are, and to QWidget only when mover_ does not
  // handle them.
  if (!mover_.move(this, event)) QWidget::mouseMoveEvent(event);
}

void RootView::mouseReleaseEvent(QMouseEvent* event) {
  if (!mover_.release(event)) QWidget::mouseReleaseEvent(event);
}

void RootView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::colorsFor(this).surface);
}

void RootView::applyScheme() {
  canvas_->update(Theme::colorsFor(this).surface);
  update();
}

void RootView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A palette change triggers a repaint, so paintEvent fills again with Theme::colorsFor.
  if (event->type() == QEvent::PaletteChange) update();
}

void RootView::retranslate() {
  topBar_->retranslate();
  headingRow_->setAccessibleName(headingRow_->accessibilityLabel());
  headingRow_->update();
  sheets_->retranslate();
  // Pages (and whatever else lives in the window) retranslate on LanguageChange.
  QWidget* window = this->window();
  QEvent change(QEvent::LanguageChange);
  // Sent at once to every widget in the window, pages included. findChildren leaves out the window
  // itself, so it gets its own event below, unless it is this view, whose parts were retranslated
  // above.
  for (QWidget* widget : window->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &change);
  if (window != this) QCoreApplication::sendEvent(window, &change);
}

}  // namespace pelmora
