/*
 * Builds the main window's root widget: a background canvas, a working layout (top bar, heading
 * row, stacked page area) hidden until launch, an onboarding view laid over it when needed, a
 * notice overlay and the window's sheets. Every page comes from a Pages factory, and
 * defaultPages() supplies the application's own. The first show sets launchAfterPaint_, the first
 * paint (or a timer) runs resolveLaunch() once, which starts the model and updates and decides
 * onboarding once the accounts are loaded; updateContent() then picks onboarding or the working
 * layout. All geometry is set by hand in layoutParts().
 */
#include "PelmoraApp/Shell/RootView.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

#include "PelmoraApp/AccountEntry/AccountEditor.h"
#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Codes/CodesPage.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/PageTransition.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/OnboardingView.h"
#include "PelmoraApp/Settings/SettingsPage.h"
#include "PelmoraApp/Shell/HeadingRow.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/TopBar.h"
#include "PelmoraApp/Shell/WindowCanvas.h"
#include "PelmoraApp/Updates/UpdateManager.h"


// The icon lives in this static library; its resources need registering.
static void registerAppIconResource() {
  // The static local runs the lambda once per process, so Q_INIT_RESOURCE runs a single time
  // however often resolveLaunch() calls this.
  static const bool registered = [] {
    Q_INIT_RESOURCE(AppIcon);
    return true;
  }();
  (void)registered;
}

namespace pelmora {

using vostrand::OTPAccount;

// The area below the heading: the pages of the three sections on top of one
// another, clipped to it, one shown at a time.
class PageArea : public QWidget {
 public:
  explicit PageArea(QWidget* parent) : QWidget(parent) {}

  // A factory may be empty, so null pages are skipped; each page fills the area now and again on
  // every resize.
  void addPage(QWidget* page) {
    if (!page) return;
    page->setParent(this);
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
  // QPointer turns a page deleted elsewhere into null, which resizeEvent skips.
  QList<QPointer<QWidget>> pages_;
};

RootView::Pages RootView::defaultPages() {
  Pages pages;
  pages.codes = [](AppModel& model, QWidget* parent) -> QWidget* { return new CodesPage(model, parent); };
  pages.settings = [](AppModel& model, std::function<void()> close, std::function<void()> openAgent,
                      QWidget* parent) -> QWidget* {
    return new SettingsPage(model, std::move(close), std::move(openAgent), parent);
  };
  pages.agent = [](AppModel& model, std::function<void()> close, QWidget* parent) -> QWidget* {
    return new AgentPage(model, std::move(close), parent);
  };
  pages.onboarding = [](AppModel& model, std::function<void()> addAccount, std::function<void()> finish,
                        QWidget* parent) -> QWidget* {
    return new OnboardingView(model, std::move(addAccount), std::move(finish), parent);
  };
  pages.editor = [](AppModel& model, std::optional<OTPAccount> existing, std::function<void()> dismiss,
                    QWidget* parent) -> QWidget* {
    return new AccountEditor(model, std::move(existing), std::move(dismiss), parent);
  };
  // Starting the update manager is deferred to resolveLaunch(), which calls this once.
  pages.startUpdates = [] { UpdateManager::shared().start(); };
  return pages;
}

RootView::RootView(AppModel& model, QWidget* parent, Pages pages)
    : WindowState(model, parent), pages_(std::move(pages)) {
  setObjectName(QStringLiteral("pelmora-root"));
  canvas_ = new WindowCanvas(this);

  // The working layout starts hidden; updateContent() shows it only after launch and outside
  // onboarding.
  working_ = new QWidget(this);
  topBar_ = new TopBar(*this, working_);
  headingRow_ = new HeadingRow(*this, working_);
  pageArea_ = new PageArea(working_);
  working_->hide();

  // The pages are built now, so that a page can find the window state with WindowState::of().
  if (pages_.codes) codesPage_ = pages_.codes(model, pageArea_);
  if (pages_.settings) {
    settingsPage_ = pages_.settings(model, [this] { showSection(Section::codes); },
                                    [this] { showSection(Section::agent); }, pageArea_);
  }
  if (pages_.agent) agentPage_ = pages_.agent(model, [this] { showSection(Section::settings); }, pageArea_);
  // Only a page that really is a CodesPage gets search and the add, edit, delete and label
  // requests wired; a page from another factory fails the cast and stays unconnected.
  if (auto* codes = qobject_cast<CodesPage*>(codesPage_)) {
    codes->setSearch(search());
    connect(this, &RootView::searchChanged, codes, [this, codes] { codes->setSearch(search()); });
    connect(codes, &CodesPage::addAccountRequested, this, [this] { setEditor(EditorRequest{}); });
    connect(codes, &CodesPage::editAccountRequested, this, &RootView::editAccount);
    connect(codes, &CodesPage::deleteAccountRequested, this,
            [this](const OTPAccount& account) { setDeleteCandidate(account); });
    connect(codes, &CodesPage::manageLabelsRequested, this, [this] { showSection(Section::settings); });
  }
  // Only the codes page starts visible; null entries are ignored by addPage and skipped here.
  for (QWidget* page : {codesPage_, settingsPage_, agentPage_}) {
    pageArea_->addPage(page);
    if (page) page->setVisible(page == codesPage_);
  }

  notice_ = new NoticeOverlay(this);
  // The sheets get the editor factory so the editor sheet can build its content from it.
  sheets_ = new MainWindowSheets(*this, pages_.editor);

  // Ctrl+N belongs to the add button: it works on every section, while the
  // working layout (and so the button) is there.
  auto* newAccount = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), topBar_);
  newAccount->setContext(Qt::WindowShortcut);
  connect(newAccount, &QShortcut::activated, this, &RootView::requestNewAccount);

  connect(headingRow_, &HeadingRow::heightChanged, this, &RootView::layoutParts);
  connect(&model, &AppModel::noticeChanged, this, [this] { notice_->setText(this->model().notice()); });
  // A language change retranslates the window and then emits filteredChanged so views built on the
  // filtered list refresh.
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    retranslate();
    emitFilteredChanged();
  });
  connect(&Theme::shared(), &Theme::colorsChanged, this, &RootView::applyScheme);
  Theme::shared();
  // Running this now paints the canvas in the current scheme before any theme change arrives.
  applyScheme();
  // At construction the launch is not resolved, so this keeps the working layout hidden and
  // creates no onboarding view.
  updateContent();
}

RootView::~RootView() = default;

RootView* RootView::of(QWidget* widget) {
  // Walks up the parent chain, so any widget inside the root view, however deep, finds it.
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

void RootView::sectionWillChange(Section from, Section to) {
  // The transition runs from the old section's page to the new one, in the direction
  // navigationForward() reports.
  PageTransition::run(this, page(from), page(to), navigationForward());
}

// ---------------------------------------------------------------------------
// Launch and onboarding

void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  canvas_->update(Theme::colorsFor(this).surface);
  // The launch step (which loads the accounts) waits for the background to be
  // on screen, so the window never shows up black. A window that is shown but
  // not painted (never exposed) runs it after a while all the same.
  launchAfterPaint_ = true;
  // Fallback for a window that is shown but never painted; if a paint ran the launch first, the
  // cleared flag makes this do nothing.
  QTimer::singleShot(kLaunchWithoutPaint, this, [this] {
    if (launchAfterPaint_ && isVisible()) runLaunchAfterPaint();
  });
  // Sheets that waited while the window was hidden come back with it.
  sheets_->sync();
}

void RootView::runLaunchAfterPaint() {
  // The flag is cleared first, so the timer and any further queued paint calls do nothing after
  // the first run.
  launchAfterPaint_ = false;
  resolveLaunch();
}

void RootView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Sheets are only hidden here, their state kept, so the next show brings them back.
  if (!isVisible()) sheets_->suspend();
}

void RootView::resolveLaunch() {
  // Every appearance: the application icon (a missing resource is skipped).
  registerAppIconResource();
  const QIcon icon(QStringLiteral(":/AppIcon/PelmoraIcon-v2.svg"));
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) QApplication::setWindowIcon(icon);
  // The icon above is set on every call; everything below happens once.
  if (didResolveLaunch_) return;

  model().start();
  if (pages_.startUpdates) pages_.startUpdates();
  didResolveLaunch_ = true;
  // Onboarding is for an empty vault, not for one that could not be read (a
  // locked keyring): the question waits until the accounts have been read.
  if (model().accountsState() == AppModel::AccountsState::loaded) {
    decideOnboarding();
  } else {
    // This connection stays, but onboardingDecided_ makes it return early after the first
    // decision.
    connect(&model(), &AppModel::accountsStateChanged, this, [this] {
      if (onboardingDecided_ || model().accountsState() != AppModel::AccountsState::loaded) return;
      decideOnboarding();
      updateContent();
      if (showingOnboarding_) emit onboardingChanged();
    });
  }
  updateContent();
  emit launchResolved();
  if (showingOnboarding_) emit onboardingChanged();
}

// Three cases: onboarding already completed does nothing; a vault with accounts marks it completed
// without showing it; an empty vault shows onboarding.
void RootView::decideOnboarding() {
  onboardingDecided_ = true;
  Preferences& preferences = Preferences::standard();
  if (preferences.onboardingCompleted()) return;
  if (!model().accounts().empty()) {
    preferences.setOnboardingCompleted(true);
  } else {
    showingOnboarding_ = true;
  }
}

void RootView::finishOnboarding() {
  // The preference is saved even when no onboarding is showing, so it is not offered again.
  Preferences::standard().setOnboardingCompleted(true);
  if (!showingOnboarding_) return;
  showingOnboarding_ = false;
  // The old view is held by QPointer so the fade's callback can tell if it was deleted before the
  // fade ended.
  QPointer<QWidget> leaving = onboarding_.data();
  onboarding_ = nullptr;
  updateContent();
  if (leaving) {
    leaving->raise();
    auto* effect = new QGraphicsOpacityEffect(leaving);
    leaving->setGraphicsEffect(effect);
    // Opacity goes from 1 to 0 over the section duration, and the view is deleted when it reaches
    // 0; with no animation returned it is deleted at once.
    QVariantAnimation* fade = Motion::shared().animate(leaving, Motion::section, 1.0, 0.0, [leaving](double t) {
      if (!leaving) return;
      if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(leaving->graphicsEffect())) e->setOpacity(std::clamp(t, 0.0, 1.0));
      if (t <= 0.0) leaving->deleteLater();
    });
    if (!fade) leaving->deleteLater();
  }
  emit onboardingChanged();
}

void RootView::updateContent() {
  const bool working = didResolveLaunch_ && !showingOnboarding_;
  working_->setVisible(working);
  // The onboarding view is created lazily, only once per showing, and only if a factory exists.
  if (didResolveLaunch_ && showingOnboarding_ && !onboarding_ && pages_.onboarding) {
    onboarding_ = pages_.onboarding(
        model(), [this] { setEditor(EditorRequest{}); }, [this] { finishOnboarding(); }, this);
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

// The top bar takes TopBar::kHeight, the heading row its size-hint height, and the page area the
// rest, clamped at 0: were the bar 40 and the heading 30, a 600 px view would give the pages 530
// px starting at 70.
void RootView::layoutParts() {
  const QRect area = rect();
  working_->setGeometry(area);
  topBar_->setGeometry(0, 0, area.width(), TopBar::kHeight);
  const int headingHeight = headingRow_->sizeHint().height();
  headingRow_->setGeometry(0, TopBar::kHeight, area.width(), headingHeight);
  const int top = TopBar::kHeight + headingHeight;
  pageArea_->setGeometry(0, top, area.width(), std::max(0, area.height() - top));
  if (onboarding_) onboarding_->setGeometry(area);
  // The notice is placed and raised last so it stays above the pages and the onboarding view.
  notice_->place();
  notice_->raise();
}

void RootView::mousePressEvent(QMouseEvent* event) {
  // Presses in the top-bar strip go to mover_ first; if it takes them the base handler is not
  // called.
  if (event->position().y() < TopBar::kHeight && mover_.press(this, event)) return;
  QWidget::mousePressEvent(event);
}

void RootView::mouseMoveEvent(QMouseEvent* event) {
  if (!mover_.move(this, event)) QWidget::mouseMoveEvent(event);
}

void RootView::mouseReleaseEvent(QMouseEvent* event) {
  if (!mover_.release(event)) QWidget::mouseReleaseEvent(event);
}

void RootView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::colorsFor(this).surface);
  // Queued: it runs once this paint has been flushed to the window.
  if (launchAfterPaint_) {
    // Several paints may queue several calls; the flag check inside makes only the first one
    // launch.
    QMetaObject::invokeMethod(
        this, [this] { if (launchAfterPaint_) runLaunchAfterPaint(); }, Qt::QueuedConnection);
  }
}

void RootView::applyScheme() {
  canvas_->update(Theme::colorsFor(this).surface);
  update();
}

void RootView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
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
  // Every widget in the window gets LanguageChange, so placeholder pages rebuild and other pages
  // retranslate themselves; the window gets it too when it is not this view.
  for (QWidget* widget : window->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &change);
  if (window != this) QCoreApplication::sendEvent(window, &change);
}

}  // namespace pelmora
