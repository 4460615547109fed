/*
 * Shows the settings one section page at a time inside a scroll view, with a donation bar below
 * that is shown only for the overview. navigate makes the new section page, lays out the host, and
 * hands the old and new pages to PageTransition; the old page is deleted when the swap ends. An
 * event filter on the viewport, the host and each section page runs layoutHost again on resizes
 * and layout requests, so the host keeps fitting the current page. startAfresh resets the state at
 * construction and on the first show after the page itself was hidden. Editor and delete requests
 * are held as optionals and become dialogs over the window only while the page is visible.
 */
#include "PelmoraApp/Settings/SettingsPage.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/Controls/ListScrollArea.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/PageTransition.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/DisplaySettings.h"
#include "PelmoraApp/Settings/FeedbackAddress.h"
#include "PelmoraApp/Settings/LabelSheets.h"
#include "PelmoraApp/Settings/LabelsSettings.h"
#include "PelmoraApp/Settings/SecuritySettings.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"
#include "PelmoraApp/Settings/SettingsOverview.h"
#include "PelmoraApp/Settings/UpdatesSettings.h"
#include "PelmoraApp/Updates/UpdateManager.h"

namespace pelmora {

// The scroll view's content: the section pages, one at a time (two while they
// swap), padded on the page's margins. It paints nothing of its own.
class SettingsPage::SectionHost : public QWidget {
 public:
  explicit SectionHost(QWidget* parent) : QWidget(parent) {}
};

// The bar of the donation link under the scroll view. While the page runs on
// below the visible part, a rule across the top of the bar ends the visible
// part, so that a row cut there does not seem to hold the link.
class SettingsPage::DonationBar : public QWidget {
 public:
  // The edge rule starts hidden; syncDonationEdge decides when it shows.
  explicit DonationBar(QWidget* parent) : QWidget(parent), edge_(new Hairline(this)) { edge_->hide(); }

  // The rule lies under the rows: from the page's margin across `width`.
  void setEdge(bool shown, int width) {
    // The width is clamped at zero, so a viewport narrower than both margins gives an empty rule
    // instead of a negative size.
    edge_->setGeometry(kHorizontalPadding, 0, std::max(0, width), 1);
    edge_->setVisible(shown);
  }

 private:
  Hairline* edge_;
};

SettingsPage::SettingsPage(AppModel& model, std::function<void()> close, std::function<void()> openAgent,
                           QWidget* parent, std::optional<LoginItem> loginItem, UpdateManager* updates)
    : QWidget(parent),
      model_(model),
      close_(std::move(close)),
      openAgent_(std::move(openAgent)),
      loginItem_(loginItem ? std::move(*loginItem) : LoginItem::standard()),
      updates_(updates ? *updates : UpdateManager::shared()) {
  setObjectName(QStringLiteral("pelmora-settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  scroll_ = newListScrollArea(this);
  host_ = new SectionHost(scroll_);
  host_->setAutoFillBackground(false);
  scroll_->setWidget(host_);
  // The viewport filter catches resizes and the host filter catches layout requests; both lead to
  // layoutHost.
  scroll_->viewport()->installEventFilter(this);
  host_->installEventFilter(this);
  layout->addWidget(scroll_, 1);

  // Under the scroll view, so that it stays at the bottom of the window.
  donationBar_ = new DonationBar(this);
  auto* donationRow = new QHBoxLayout(donationBar_);
  donationRow->setContentsMargins(kHorizontalPadding, 8, kHorizontalPadding, 8 + 24);
  donation_ = new LiveButton([] { return L10n::tr("Support Pelmora"); }, Style::micro(), TextColor::muted,
                             donationBar_);
  donation_->setCursor(Qt::PointingHandCursor);
  connect(donation_, &QAbstractButton::clicked, this,
          [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(FeedbackAddress::kDonationURL))); });
  donationRow->addStretch(1);
  donationRow->addWidget(donation_);
  donationRow->addStretch(1);
  layout->addWidget(donationBar_);
  // The edge depends on both the scroll position and the range, so both signals sync it again.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SettingsPage::syncDonationEdge);
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &SettingsPage::syncDonationEdge);

  // A change made in the desktop's own settings shows when the user comes back.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // This runs only while the page is visible, because a hidden page reads the status again in
    // showEvent.
    if (state == Qt::ApplicationActive && isVisible()) readLoginItemStatus();
  });

  // startAfresh needs scroll_, host_ and donationBar_ to exist, so it runs last.
  startAfresh();
}

QWidget* SettingsPage::donationBar() const { return donationBar_; }

// The sheets are parented to the window rather than this page, so the page deletes them itself. A
// QPointer that is already cleared yields a null delete, which does nothing.
SettingsPage::~SettingsPage() {
  delete editorSheet_.data();
  delete deleteConfirmation_.data();
}

// ---------------------------------------------------------------------------
// Sections

QWidget* SettingsPage::makeSection(SettingsSection section) {
  // Only the cloud backup and updates pages take `back`; the other sections are given the page
  // itself.
  auto back = [this] { navigate(SettingsSection::overview); };
  QWidget* page = nullptr;
  switch (section) {
    case SettingsSection::overview: page = new SettingsOverview(*this, close_, openAgent_, host_); break;
    case SettingsSection::security: page = new SecuritySettings(*this, host_); break;
    case SettingsSection::appearance: page = new DisplaySettings(*this, host_); break;
    case SettingsSection::labels: page = new LabelsSettings(*this, host_); break;
    case SettingsSection::cloudBackup: page = new CloudBackupPage(model_, back, host_); break;
    case SettingsSection::updates: page = new UpdatesSettings(updates_, back, host_); break;
  }
  // Every section page is filtered, so its layout requests resize the host. Its position is fixed
  // at the padding, while layoutHost sets its size.
  page->installEventFilter(this);
  page->move(kHorizontalPadding, kTopPadding);
  return page;
}

void SettingsPage::navigate(SettingsSection target) {
  // Showing the section that is already shown is a no-op, so no transition runs and no signal is
  // emitted.
  if (target == section_) return;
  // Any target other than the overview counts as forward, including a move from one section
  // straight to another.
  navigationForward_ = target != SettingsSection::overview;
  section_ = target;
  // The hover is cleared because the overview rows under the pointer are about to be replaced.
  setHoveredMenuRow(std::nullopt);
  QPointer<QWidget> leaving = current_;
  current_ = makeSection(target);
  // Both pages are sized at the current width before the transition animates them, and the view
  // scrolls back to the top.
  layoutHost();
  scroll_->verticalScrollBar()->setValue(0);
  // If run returns no animation, the old page is deleted on the next event-loop turn; otherwise it
  // lives until the swap finishes.
  QVariantAnimation* swap = PageTransition::run(this, leaving, current_, navigationForward_);
  if (leaving) {
    if (swap) {
      connect(swap, &QVariantAnimation::finished, leaving, &QObject::deleteLater);
    } else {
      leaving->deleteLater();
    }
  }
  // The donation bar fades in for the overview and out for every other section.
  showDonation(target == SettingsSection::overview);
  emit sectionChanged();
}

void SettingsPage::startAfresh() {
  section_ = SettingsSection::overview;
  navigationForward_ = true;
  hoveredMenuRow_.reset();
  setEditor(std::nullopt);
  setDeleteCandidate(std::nullopt);
  loginItemError_.reset();
  readLoginItemStatus();
  // Every direct child is hidden and scheduled for deletion, including a page still in a
  // transition. layoutHost still sees these pages until they are destroyed, but it counts only
  // current_ for the height.
  for (QWidget* page : host_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    page->hide();
    page->deleteLater();
  }
  current_ = makeSection(SettingsSection::overview);
  current_->show();
  layoutHost();
  scroll_->verticalScrollBar()->setValue(0);
  // Any leftover fade is set back to full and removed, so the bar shows at once.
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(donationBar_->graphicsEffect())) effect->setOpacity(1);
  donationBar_->setGraphicsEffect(nullptr);
  donationBar_->show();
  emit sectionChanged();
  emit hoveredMenuRowChanged();
}

void SettingsPage::layoutHost() {
  const int width = scroll_->viewport()->width();
  // For example, a 400-wide viewport gives pages 352 wide. A page 600 high makes the host 16 + 600
  // + 35 = 651 high, or the viewport height if that is larger.
  const int pageWidth = std::max(0, width - 2 * kHorizontalPadding);
  int contentHeight = 0;
  for (QWidget* page : host_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // A page uses its height for the given width when it supports that, otherwise its size hint;
    // it is never shorter than its minimum size hint.
    const int height = page->hasHeightForWidth() ? page->heightForWidth(pageWidth) : page->sizeHint().height();
    page->resize(pageWidth, std::max(height, page->minimumSizeHint().height()));
    if (page == current_) contentHeight = page->height();
  }
  host_->resize(width, std::max(scroll_->viewport()->height(), kTopPadding + contentHeight + kBottomPadding));
  syncDonationEdge();
}

void SettingsPage::syncDonationEdge() {
  const QScrollBar* bar = scroll_->verticalScrollBar();
  // The edge shows while the scroll value is below its maximum, meaning the content continues
  // below. Without scrolling, both are 0 and the edge hides.
  donationBar_->setEdge(bar->value() < bar->maximum(), scroll_->viewport()->width() - 2 * kHorizontalPadding);
}

void SettingsPage::showDonation(bool shown) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(donationBar_->graphicsEffect());
  // The fade starts from the current opacity: the effect's value in mid-fade, otherwise 1 or 0 by
  // visibility. This way a reversed fade does not jump.
  const double from = effect ? effect->opacity() : (donationBar_->isVisible() ? 1.0 : 0.0);
  if (shown) donationBar_->show();
  // The QPointer lets the callback stop if the bar is destroyed while the animation runs.
  QPointer<QWidget> bar = donationBar_;
  Motion::shared().animate(donationBar_, Motion::section, from, shown ? 1.0 : 0.0, [bar, shown](double t) {
    if (!bar) return;
    const double opacity = std::clamp(t, 0.0, 1.0);
    // At full opacity the effect is removed instead of being kept at 1, so the settled bar paints
    // without an effect.
    if (opacity >= 1.0) {
      bar->setGraphicsEffect(nullptr);
    } else {
      auto* fade = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect());
      if (!fade) {
        fade = new QGraphicsOpacityEffect(bar);
        bar->setGraphicsEffect(fade);
      }
      fade->setOpacity(opacity);
    }
    // The bar is hidden only once a fade-out reaches 0, so it stays visible for the whole fade.
    if (!shown && opacity <= 0.0) bar->hide();
  });
}

void SettingsPage::setHoveredMenuRow(std::optional<QString> titleKey) {
  // An unchanged key emits nothing, so repeated hover reports over the same row cause no repaint.
  if (titleKey == hoveredMenuRow_) return;
  hoveredMenuRow_ = std::move(titleKey);
  emit hoveredMenuRowChanged();
}

// ---------------------------------------------------------------------------
// Showing and hiding

void SettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the page itself was hidden, the next show starts afresh; a show together with the window
  // only reads the login status again.
  if (startAfreshOnShow_) {
    startAfreshOnShow_ = false;
    startAfresh();
  } else {
    readLoginItemStatus();
  }
  layoutHost();
  // Sheets hidden with the page show again here if their requests are still set.
  syncEditor();
  syncDelete();
}

void SettingsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden itself: the window left the settings. Hidden with the window: the
  // page comes back as it was.
  if (isHidden()) startAfreshOnShow_ = true;
  // Visible sheets are hidden with their signals blocked, so hiding them emits nothing. Their
  // requests stay set, and showEvent opens them again.
  for (QDialog* sheet : {static_cast<QDialog*>(editorSheet_.data()), static_cast<QDialog*>(deleteConfirmation_.data())}) {
    if (sheet && sheet->isVisible()) {
      const QSignalBlocker blocker(sheet);
      sheet->hide();
    }
  }
}

bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
  const bool resized = watched == scroll_->viewport() && event->type() == QEvent::Resize;
  // A layout request counts when it comes from the host or from one of its direct children, which
  // are the section pages.
  const bool relaid = event->type() == QEvent::LayoutRequest &&
                      (watched == host_ || (watched->isWidgetType() && static_cast<QWidget*>(watched)->parent() == host_));
  if (resized || relaid) {
    // The base filter runs first and decides whether the event is consumed; layoutHost then runs
    // either way.
    const bool handled = QWidget::eventFilter(watched, event);
    layoutHost();
    return handled;
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Label editor and delete confirmation

LabelEditorSheet* SettingsPage::editorSheet() const { return editorSheet_; }

LabelDeleteConfirmation* SettingsPage::deleteConfirmation() const { return deleteConfirmation_; }

void SettingsPage::setEditor(std::optional<LabelEditorRequest> request) {
  editor_ = std::move(request);
  syncEditor();
  emit editorChanged();
}

void SettingsPage::setDeleteCandidate(std::optional<KeyLabel> label) {
  deleteCandidate_ = std::move(label);
  syncDelete();
  emit deleteCandidateChanged();
}

void SettingsPage::syncEditor() {
  // A sheet is replaced when its request id differs from the current request or when no request
  // remains. It is detached from editorSheet_ first, hidden with signals blocked, then deleted
  // later.
  if (editorSheet_ && (!editor_ || editorSheet_->requestID() != editor_->id)) {
    // A new request opens a new sheet; a cleared one closes it.
    LabelEditorSheet* old = editorSheet_;
    editorSheet_ = nullptr;
    {
      const QSignalBlocker blocker(old);
      old->hide();
    }
    old->deleteLater();
  }
  // Nothing is shown while the page is hidden; showEvent calls this function again.
  if (!editor_ || !isVisible()) return;
  // The sheet is parented to the window, which is why the destructor deletes it.
  if (!editorSheet_) editorSheet_ = new LabelEditorSheet(*this, editor_->id, editor_->label, window());
  if (!editorSheet_->isVisible()) editorSheet_->show();
}

void SettingsPage::syncDelete() {
  // With no candidate the confirmation is dismissed, not deleted, and the pointer is kept for
  // reuse.
  if (!deleteCandidate_) {
    if (deleteConfirmation_) deleteConfirmation_->dismiss();
    return;
  }
  if (!isVisible()) return;
  if (!deleteConfirmation_) deleteConfirmation_ = new LabelDeleteConfirmation(*this, window());
  // The confirmation is synced with the current candidate before it is shown.
  deleteConfirmation_->sync();
  if (!deleteConfirmation_->isVisible()) deleteConfirmation_->show();
}

// ---------------------------------------------------------------------------
// Launch at login

std::optional<QString> SettingsPage::loginItemError() const {
  // The raw message is stored and translated on each call, so the text follows a language change.
  if (!loginItemError_) return std::nullopt;
  return L10n::tr("login-item.error", *loginItemError_);
}

void SettingsPage::setLaunchAtLogin(bool on) {
  // Only LoginItemError is caught and stored; a success clears the stored error. After either of
  // these outcomes the status is read again.
  try {
    if (on) {
      loginItem_.registerItem();
    } else {
      loginItem_.unregisterItem();
    }
    loginItemError_.reset();
  } catch (const LoginItemError& error) {
    loginItemError_ = QString::fromStdString(error.what());
  }
  readLoginItemStatus();
}

void SettingsPage::readLoginItemStatus() {
  // loginItemChanged is emitted even when the status is unchanged, so listeners also pick up a
  // changed error.
  loginItemStatus_ = loginItem_.status();
  emit loginItemChanged();
}

// ---------------------------------------------------------------------------
// What the overview shows

QString SettingsPage::appearanceName() const {
  // Any stored value other than "light" or "dark" shows as Systeem.
  const QString appearance = Preferences::standard().appearance();
  if (appearance == QLatin1String("light")) return L10n::tr("Licht");
  if (appearance == QLatin1String("dark")) return L10n::tr("Donker");
  return L10n::tr("Systeem");
}

QString SettingsPage::cloudStatusKey() const {
  // A connection name takes precedence over a pending one. Among named connections, busy comes
  // before healthy, and healthy before checked. For example: named, not busy, unhealthy and
  // checked gives "Verbinding mislukt".
  const char* key = L10n::key("Niet verbonden");
  if (model_.cloudConnectionName()) {
    if (model_.cloudBusy()) {
      key = L10n::key("Controleren…");
    } else if (model_.cloudConnectionHealthy()) {
      key = L10n::key("Verbinding getest");
    } else if (model_.cloudConnectionChecked()) {
      key = L10n::key("Verbinding mislukt");
    } else {
      key = L10n::key("Niet gecontroleerd");
    }
  } else if (model_.cloudPendingConnectionName()) {
    key = L10n::key("Verbinden");
  }
  return QString::fromUtf8(key);
}

QUrl SettingsPage::feedbackURL() const {
  // The URL combines the interface language code, the version and build from the update service,
  // and the system version.
  return FeedbackAddress::url(AppLanguage::currentCode(), updates_.version(), updates_.build(),
                              FeedbackAddress::systemVersion());
}

}  // namespace pelmora
