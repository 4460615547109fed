/*
 * Shows the main window's code list as one of three pages in a stacked layout: the empty state,
 * the no-results text, or the list beside its tick scrollbar; updateContent chooses among them.
 * relist rebuilds listed_ from CodeDisplay::listed: when the order is unchanged it only rebinds
 * the cards; otherwise it animates the built cards from their old y to their new rows, fading
 * entering cards in and leaving ones out. Cards are built only for rows inside the viewport plus
 * kOverscan; ensureCardsInView takes them from pool_ and gives them back, and placeCards sets
 * their geometry for moveProgress_. In manual order, drag and drop and the move actions reorder
 * through the model, which signals relist again.
 */
#include "PelmoraApp/Codes/CodesPage.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Codes/CodeDisplay.h"
#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Codes/CodeTickScrollbar.h"
#include "PelmoraApp/Controls/HoverAfterScroll.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

constexpr double kEnterOffset = 5;  // cards come in from, and leave towards, 5 points lower

// Any numeric character makes the search depend on the current codes, which tick then has to
// relist on every change of time.
bool searchHasDigits(const QString& search) {
  return std::any_of(search.begin(), search.end(), [](QChar c) { return c.isNumber(); });
}

}  // namespace

// The list's content: as tall as every row together; it holds the cards that
// are built and takes the drops of the drag and drop.
class CodesPage::ListView : public QWidget {
 public:
  // A child of the page; the constructor hands it to the scroll area as the area's content widget.
  explicit ListView(CodesPage* page) : QWidget(page), page_(page) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // Drags are refused unless the stored order is manual and the data carries text.
    if (!page_->acceptsDrag(event->mimeData())) {
      event->ignore();
      return;
    }
    event->acceptProposedAction();
    track(event->position().toPoint(), event);
  }

  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!page_->acceptsDrag(event->mimeData())) {
      event->ignore();
      return;
    }
    track(event->position().toPoint(), event);
  }

  void dragLeaveEvent(QDragLeaveEvent*) override {
    // Leaving the list removes the drop highlight.
    if (page_->dropTargetID_) page_->leaveDropTarget(*page_->dropTargetID_);
  }

  void dropEvent(QDropEvent* event) override {
    // Only a drop onto a row counts; drop() performs the move and refuses when no drag started on
    // this page.
    const auto target = page_->rowAt(event->position().toPoint());
    if (!target || !page_->drop(event->mimeData(), *target)) {
      event->ignore();
      return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
  }

 private:
  // Over no row (the side insets or below the last row) the highlight goes and the drag is
  // ignored; over a row, the highlight moves to it.
  void track(const QPoint& position, QDragMoveEvent* event) {
    const auto row = page_->rowAt(position);
    if (!row) {
      if (page_->dropTargetID_) page_->leaveDropTarget(*page_->dropTargetID_);
      event->ignore();
      return;
    }
    if (page_->dropTargetID_ && *page_->dropTargetID_ != *row) page_->leaveDropTarget(*page_->dropTargetID_);
    page_->setDropTarget(*row);
    event->setDropAction(Qt::MoveAction);
    event->accept();
  }

  CodesPage* page_;
};

// ---------------------------------------------------------------------------

CodesPage::CodesPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, kTopPadding, 0, 0);
  layout->setSpacing(0);

  auto* ruleRow = new QHBoxLayout;
  ruleRow->setContentsMargins(kInset, 0, kInset, 0);
  ruleRow->addWidget(new Hairline(this));
  layout->addLayout(ruleRow);

  stack_ = new QStackedLayout;
  layout->addLayout(stack_, 1);

  // No account at all.
  emptyState_ = new QWidget(this);
  {
    auto* outer = new QVBoxLayout(emptyState_);
    outer->setContentsMargins(kInset, 0, kInset, 0);
    outer->setSpacing(0);
    outer->addWidget(new Hairline(emptyState_));
    outer->addSpacing(38);
    emptyTitle_ = new PaintedText(QString(), FontLoader::monospaceFont(20, QFont::Normal), TextColor::primary,
                                  emptyState_);
    emptyTitle_->setWordWrap(true);
    emptyMessage_ = new PaintedText(QString(), Style::smallMono(), TextColor::muted, emptyState_);
    emptyMessage_->setWordWrap(true);
    addButton_ = new TextButton(QString(), Style::smallMono(), TextColor::accent, emptyState_);
    // The one button acts on the state the empty page shows: unlock the keyring, read the accounts
    // again, or ask for a new account, matching the titles set in updateEmptyState.
    connect(addButton_, &QAbstractButton::clicked, this, [this] {
      switch (model_.accountsState()) {
        case AppModel::AccountsState::locked: return model_.unlockKeyring();
        case AppModel::AccountsState::unreadable: return model_.refresh();
        case AppModel::AccountsState::unread:
        case AppModel::AccountsState::loaded: emit addAccountRequested();
      }
    });
    outer->addWidget(emptyTitle_);
    outer->addSpacing(15);
    outer->addWidget(emptyMessage_);
    outer->addSpacing(15);
    outer->addWidget(addButton_, 0, Qt::AlignLeft);
    outer->addStretch(1);
  }
  stack_->addWidget(emptyState_);

  // Accounts exist, the search hides them all.
  noResults_ = new QWidget(this);
  {
    auto* outer = new QVBoxLayout(noResults_);
    outer->setContentsMargins(kInset, 24, kInset, 0);
    noResultsText_ = new PaintedText(QString(), Style::smallMono(), TextColor::muted, noResults_);
    outer->addWidget(noResultsText_);
    outer->addStretch(1);
  }
  stack_->addWidget(noResults_);

  // The list and the scrollbar column.
  auto* listRow = new QWidget(this);
  {
    auto* row = new QHBoxLayout(listRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    scrollArea_ = new QScrollArea(listRow);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    keepHoverWithPointer(scrollArea_);
    // Not resizable: resizeContent itself sizes the content to viewport width × the height of all
    // rows.
    scrollArea_->setWidgetResizable(false);
    scrollArea_->viewport()->setAutoFillBackground(false);
    scrollArea_->setAutoFillBackground(false);
    listView_ = new ListView(this);
    scrollArea_->setWidget(listView_);
    // The area paints nothing of its own: the page's background shows through.
    listView_->setAutoFillBackground(false);
    // The viewport's resizes reach eventFilter, which resizes the content and builds the cards the
    // new height shows.
    scrollArea_->viewport()->installEventFilter(this);
    // Scrolling builds cards for rows coming into view and returns the rest to the pool.
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ensureCardsInView(); });
    row->addWidget(scrollArea_, 1);

    column_ = new QWidget(listRow);
    column_->setFixedWidth(kColumnWidth);
    auto* columnLayout = new QHBoxLayout(column_);
    // The right margin takes whatever of the column's width the leading margin and the scrollbar
    // leave.
    columnLayout->setContentsMargins(kColumnLeading, 0, kColumnWidth - kColumnLeading - CodeTickScrollbar::kWidth, 0);
    tickScrollbar_ = new CodeTickScrollbar(column_);
    // The loop runs in two steps: a seek from the ticks scrolls the area, the controller reports
    // new metrics, and updateColumn feeds the progress back to the ticks.
    tickScrollbar_->setSeek([this](double progress) { scrollController_.seek(progress); });
    tickScrollbar_->hide();
    columnLayout->addWidget(tickScrollbar_);
    row->addWidget(column_);
  }
  stack_->addWidget(listRow);

  // Attached after setWidget, so the controller observes listView_ as the content widget.
  scrollController_.attach(scrollArea_);
  connect(&scrollController_, &CodeScrollController::metricsChanged, this, [this] { updateColumn(); });

  connect(&model_, &AppModel::accountsChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::accountsStateChanged, this, [this] { updateEmptyState(); });
  connect(&model_, &AppModel::labelsChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::labelAssignmentsChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::nowChanged, this, [this] { tick(); });
  connect(&model_, &AppModel::copiedAccountIDChanged, this, [this] {
    // Only the copied mark changes, so the cards are updated without a relist.
    for (auto& [id, card] : cards_) card->setCopied(model_.copiedAccountID() == id);
  });
  Preferences& preferences = Preferences::standard();
  connect(&preferences, &Preferences::codeSortModeChanged, this, [this] { relist(); });
  connect(&preferences, &Preferences::languageChanged, this, [this] {
    // Translated before relisting, because the listed order is collated in the interface language.
    retranslate();
    relist();
  });
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] { update(); });

  retranslate();
  relist();
}

CodesPage::~CodesPage() {
  // Stopped first, so the animation's step callback cannot run into a page that is being
  // destroyed.
  if (moveAnimation_) moveAnimation_->stop();
}

// ---- The list

void CodesPage::setSearch(const QString& search) {
  if (search == search_) return;
  search_ = search;
  relist();
}

void CodesPage::tick() {
  // The search also matches the digits of the current codes, which change.
  if (searchHasDigits(search_)) relist();
  const vostrand::Date now = model_.now();
  for (auto& [id, card] : cards_) card->setNow(now);
}

int CodesPage::modelIndex(const UUID& id) const {
  const auto found = modelIndex_.find(id);
  // An id missing from the model reads as index 0, which bindCard treats as the first account: it
  // cannot move up.
  return found == modelIndex_.end() ? 0 : found->second;
}

// Rows are all one card high, so row 3 starts at 3 × cardHeight().
double CodesPage::targetY(std::size_t index) const { return double(index) * CodeCard::cardHeight(); }

void CodesPage::relist() {
  modelIndex_.clear();
  const auto& all = model_.accounts();
  for (std::size_t i = 0; i < all.size(); ++i) modelIndex_.emplace(all[i].id, int(i));

  std::vector<OTPAccount> next = CodeDisplay::listed(model_, search_);
  // Same ids in the same order means no card changes place: the cards are rebound where they stand
  // and listChanged is emitted only if some account's data differs.
  const bool sameOrder = next.size() == listed_.size() &&
                         std::equal(next.begin(), next.end(), listed_.begin(),
                                    [](const OTPAccount& a, const OTPAccount& b) { return a.id == b.id; });
  if (sameOrder) {
    const bool changed = next != listed_;
    listed_ = std::move(next);
    rebindCards();
    updateContent();
    if (changed) emit listChanged();
    return;
  }

  // Where the built cards stand now, to move them from there.
  moving_.clear();
  // Each built card's current y is the start of its slide.
  for (auto& [id, card] : cards_) moving_[card] = Moving{double(card->y()), false};

  listed_ = std::move(next);
  listIndex_.clear();
  for (std::size_t i = 0; i < listed_.size(); ++i) listIndex_.emplace(listed_[i].id, i);

  // Cards of accounts that left the list fade out where they are.
  const bool animated = !Motion::shared().reduceMotion() && isVisible();
  // Without animation (Reduce Motion, or a hidden page) leaving cards go straight back to the
  // pool.
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (listIndex_.count(it->first)) {
      ++it;
      continue;
    }
    CodeCard* card = it->second;
    moving_.erase(card);
    it = cards_.erase(it);
    // A drop highlight on an account that left the list is forgotten.
    if (dropTargetID_ && card->account().id == *dropTargetID_) dropTargetID_.reset();
    if (animated) {
      // Fading cards ignore the mouse, so clicks go to the rows underneath.
      card->setAttribute(Qt::WA_TransparentForMouseEvents, true);
      leaving_.push_back(card);
      moving_[card] = Moving{double(card->y()), false};
    } else {
      recycle(card);
    }
  }
  rebindCards();
  resizeContent();

  // Cards that come into the list inside the view enter with a fade.
  const std::unordered_map<CodeCard*, Moving> before = moving_;
  // Cards that ensureCardsInView takes now are missing from the snapshot; they are the entering
  // ones and start kEnterOffset below their row.
  ensureCardsInView();
  for (auto& [id, card] : cards_) {
    if (before.count(card)) continue;
    moving_[card] = Moving{targetY(listIndex_.at(id)) + kEnterOffset, true};
  }

  // A running move is stopped; the new one starts from the positions recorded above, so cards
  // never jump.
  if (moveAnimation_) {
    moveAnimation_->stop();
    moveAnimation_->deleteLater();
  }
  moveProgress_ = 0;
  for (auto& [card, moving] : moving_) {
    const bool fading = moving.entering || std::find(leaving_.begin(), leaving_.end(), card) != leaving_.end();
    // Opacity effects are added only to fading cards and only when animated: entering ones start
    // at 0, leaving ones at 1.
    if (fading && animated) {
      auto* effect = new QGraphicsOpacityEffect(card);
      effect->setOpacity(moving.entering ? 0.0 : 1.0);
      card->setGraphicsEffect(effect);
    }
  }
  // Every step places the cards at t; at the end leaving cards go to the pool, the effects and
  // moving_ are cleared, and ensureCardsInView, no longer seeing an animation, recycles cards
  // outside the range.
  moveAnimation_ = Motion::shared().animate(this, moveKind_, 0.0, 1.0, [this](double t) {
    moveProgress_ = t;
    placeCards();
    if (t >= 1.0) {
      for (CodeCard* card : leaving_) recycle(card);
      leaving_.clear();
      for (auto& [card, moving] : moving_) card->setGraphicsEffect(nullptr);
      moving_.clear();
      ensureCardsInView();
    }
  });
  updateContent();
  emit listChanged();
}

void CodesPage::rebindCards() {
  for (auto& [id, card] : cards_) {
    const auto index = listIndex_.find(id);
    if (index != listIndex_.end()) bindCard(card, listed_[index->second]);
  }
}

void CodesPage::bindCard(CodeCard* card, const OTPAccount& account) {
  card->setAccount(account);
  card->setLabel(model_.label(account));
  card->setLabels(model_.labels());
  card->setNow(model_.now());
  card->setCopied(model_.copiedAccountID() == account.id);
  const int index = modelIndex(account.id);
  const bool manual = CodeDisplay::manualOrder();
  // Reordering is offered only in manual order; up and down depend on the position in the model's
  // full list, not in the filtered one, so a search does not change them.
  card->setReordering(manual, index > 0, index < int(model_.accounts().size()) - 1);
  card->setDropTarget(dropTargetID_ && *dropTargetID_ == account.id);

  // The actions hold a QPointer to the page, so an action run after the page is gone does nothing;
  // the account is captured as it was at binding.
  QPointer<CodesPage> page(this);
  const UUID id = account.id;
  CodeCard::Actions actions;
  actions.copy = [page, account] {
    if (page) page->model_.copyCode(account);
  };
  actions.edit = [page, account] {
    if (page) emit page->editAccountRequested(account);
  };
  actions.remove = [page, account] {
    if (page) emit page->deleteAccountRequested(account);
  };
  actions.moveUp = [page, id] {
    // The inner lambda captures by reference but runs at once, inside withMoveAnimation.
    if (page) page->withMoveAnimation([&] { page->model_.moveAccount(id, -1); });
  };
  actions.moveDown = [page, id] {
    if (page) page->withMoveAnimation([&] { page->model_.moveAccount(id, +1); });
  };
  actions.setLabel = [page, id](std::optional<UUID> label) {
    if (page) page->model_.setLabel(label, id);
  };
  actions.manageLabels = [page] {
    if (page) emit page->manageLabelsRequested();
  };
  actions.setAgentAccess = [page, account](bool enabled) {
    if (page) page->model_.setAgentAccess(enabled, account);
  };
  card->setActions(std::move(actions));
}

CodeCard* CodesPage::takeCard(const OTPAccount& account) {
  CodeCard* card = nullptr;
  // Pooled cards are reused first; dragStarted is connected only when a card is first created, and
  // a pooled card keeps that connection.
  if (!pool_.empty()) {
    card = pool_.back();
    pool_.pop_back();
  } else {
    card = new CodeCard(account, listView_);
    connect(card, &CodeCard::dragStarted, this, [this, card] { startDrag(card); });
  }
  // Undoes the mouse transparency a leaving card may have been given.
  card->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  bindCard(card, account);
  card->show();
  return card;
}

void CodesPage::recycle(CodeCard* card) {
  // Hiding the card, clearing its actions and closing its menu ensures that no closure bound for
  // its old account runs while it waits in the pool.
  card->hide();
  card->setGraphicsEffect(nullptr);
  card->setDropTarget(false);
  card->setActions({});
  if (card->optionsMenu()) card->optionsMenu()->close();
  pool_.push_back(card);
}

void CodesPage::resizeContent() {
  const int width = scrollArea_->viewport()->width();
  // Width follows the viewport, height is rows × card height, so the scroll range matches the list
  // exactly.
  const int height = int(listed_.size()) * CodeCard::cardHeight();
  if (listView_->size() != QSize(width, height)) listView_->resize(width, height);
}

void CodesPage::ensureCardsInView() {
  const int cardHeight = CodeCard::cardHeight();
  const int top = scrollArea_->verticalScrollBar()->value();
  const int bottom = top + scrollArea_->viewport()->height();
  const int count = int(listed_.size());
  // With card height 60, value 130, a 300-point viewport and kOverscan 2: first = max(0, 2 − 2) =
  // 0 and last = min(count − 1, 430 ÷ 60 + 2) = min(count − 1, 9). An empty list gives last −1, so
  // nothing is built.
  const int first = std::max(0, top / cardHeight - kOverscan);
  const int last = std::min(count - 1, bottom / cardHeight + kOverscan);
  const bool animating = moveProgress_ < 1.0;

  // Cards outside the range go back to the pool (not while they move).
  if (!animating) {
    for (auto it = cards_.begin(); it != cards_.end();) {
      const int index = int(listIndex_.at(it->first));
      if (index >= first && index <= last) {
        ++it;
        continue;
      }
      recycle(it->second);
      it = cards_.erase(it);
    }
  }
  for (int i = first; i <= last; ++i) {
    const OTPAccount& account = listed_[std::size_t(i)];
    if (cards_.count(account.id)) continue;
    cards_.emplace(account.id, takeCard(account));
  }
  placeCards();
}

void CodesPage::placeCards() {
  const int width = std::max(0, listView_->width() - 2 * kInset);
  // t is held within 0 ... 1 whatever the animation reports.
  const double t = std::clamp(moveProgress_, 0.0, 1.0);
  for (auto& [id, card] : cards_) {
    const double target = targetY(listIndex_.at(id));
    double y = target;
    const auto moving = moving_.find(card);
    // A card in moving_ goes from its start to its row: from 120 to 180 at t 0.5 it stands at 150;
    // an entering card's opacity is t.
    const bool slides = moving != moving_.end() && t < 1.0;
    card->setSeeThrough(slides);
    if (slides) {
      y = moving->second.fromY + (target - moving->second.fromY) * t;
      if (moving->second.entering) {
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect())) effect->setOpacity(t);
      }
    }
    card->setGeometry(kInset, int(std::lround(y)), width, CodeCard::cardHeight());
  }
  for (CodeCard* card : leaving_) {
    card->setSeeThrough(true);
    const auto moving = moving_.find(card);
    const double from = moving != moving_.end() ? moving->second.fromY : card->y();
    // Leaving cards drift down by kEnterOffset while their opacity falls from 1 to 0.
    card->setGeometry(kInset, int(std::lround(from + kEnterOffset * t)), width, CodeCard::cardHeight());
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect())) effect->setOpacity(1.0 - t);
  }
}

// The section kind applies only to a relist that runs while change() runs, as one from a model
// signal emitted during the move; the previous kind is restored afterwards.
void CodesPage::withMoveAnimation(const std::function<void()>& change) {
  const Motion::Kind previous = moveKind_;
  moveKind_ = Motion::section;
  change();
  moveKind_ = previous;
}

void CodesPage::updateContent() {
  Content next = Content::list;
  if (model_.accounts().empty()) {
    next = Content::empty;
  } else if (listed_.empty()) {
    next = Content::noResults;
  }
  content_ = next;
  // Index 2 is the list row, the third widget added to the stack.
  QWidget* page = next == Content::empty ? emptyState_ : next == Content::noResults ? noResults_ : stack_->widget(2);
  if (stack_->currentWidget() != page) stack_->setCurrentWidget(page);
  // The column's visibility depends on content_, so it is refreshed with every change of page.
  updateColumn();
}

// Without accounts to show, the page says why: none stored yet, or a vault
// that cannot be read (an empty list then says nothing of what is stored).
void CodesPage::updateEmptyState() {
  switch (model_.accountsState()) {
    case AppModel::AccountsState::locked:
      emptyTitle_->setText(L10n::tr("De sleutelbos is vergrendeld."));
      emptyMessage_->setText(L10n::tr("Ontgrendel hem om je accounts te zien."));
      addButton_->setTitle(L10n::tr("Sleutelbos ontgrendelen ↗"));
      break;
    case AppModel::AccountsState::unreadable:
      emptyTitle_->setText(L10n::tr("Je accounts kunnen niet worden gelezen."));
      emptyMessage_->setText(model_.accountsProblem());
      addButton_->setTitle(L10n::tr("Opnieuw proberen ↗"));
      break;
    case AppModel::AccountsState::unread:
    case AppModel::AccountsState::loaded:
      emptyTitle_->setText(L10n::tr("Nog geen accounts."));
      emptyMessage_->setText(L10n::tr("Voeg een 2FA-sleutel toe om te beginnen."));
      addButton_->setTitle(L10n::tr("Account toevoegen ↗"));
      break;
  }
}

const QString& CodesPage::emptyTitle() const { return emptyTitle_->text(); }

const QString& CodesPage::emptyMessage() const { return emptyMessage_->text(); }

void CodesPage::updateColumn() {
  const CodeScrollMetrics& metrics = scrollController_.metrics();
  // The column shows only on the list page and only when the content is more than 2 points taller
  // than the viewport.
  const bool show = CodeScrollController::needsScrollbar(metrics) && content_ == Content::list;
  tickScrollbar_->setCount(int(listed_.size()));
  tickScrollbar_->setProgress(CodeScrollController::progress(metrics));
  tickScrollbar_->setVisible(show);
}

// Visible relative to the page, so the answer holds even while the page itself is hidden.
bool CodesPage::showsTickScrollbar() const { return tickScrollbar_->isVisibleTo(this); }

CodeCard* CodesPage::card(const UUID& id) const {
  const auto found = cards_.find(id);
  return found == cards_.end() ? nullptr : found->second;
}

void CodesPage::retranslate() {
  updateEmptyState();
  noResultsText_->setText(L10n::tr("Geen accounts gevonden."));
  for (auto& [id, card] : cards_) card->retranslate();
  // Pooled cards are translated too, so a reused card shows the current language.
  for (CodeCard* card : pool_) card->retranslate();
}

bool CodesPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scrollArea_->viewport() && event->type() == QEvent::Resize) {
    resizeContent();
    ensureCardsInView();
  }
  return QWidget::eventFilter(watched, event);
}

void CodesPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A palette change repaints the page's own background.
  if (event->type() == QEvent::PaletteChange) update();
}

// ---- Drag and drop

std::optional<UUID> CodesPage::rowAt(const QPoint& position) const {
  // Points in the side insets or above the content have no row; otherwise the row is y ÷ card
  // height: with 60-point cards, y 130 is row 2.
  if (position.x() < kInset || position.x() >= listView_->width() - kInset || position.y() < 0) return std::nullopt;
  const std::size_t index = std::size_t(position.y() / CodeCard::cardHeight());
  if (index >= listed_.size()) return std::nullopt;
  return listed_[index].id;
}

bool CodesPage::acceptsDrag(const QMimeData* data) const {
  // Only the order mode and the presence of text are checked here; which account moves is decided
  // in drop.
  return CodeDisplay::manualOrder() && data && data->hasText();
}

void CodesPage::setDropTarget(std::optional<UUID> id) {
  // An unchanged target skips the pass over every card.
  if (id == dropTargetID_) return;
  dropTargetID_ = id;
  for (auto& [cardID, card] : cards_) card->setDropTarget(id && *id == cardID);
}

void CodesPage::leaveDropTarget(const UUID& id) {
  if (dropTargetID_ && *dropTargetID_ == id) setDropTarget(std::nullopt);
}

bool CodesPage::drop(const QMimeData* data, const UUID& target) {
  if (!CodeDisplay::manualOrder()) return false;
  if (!data || data->formats().isEmpty()) return false;
  // Only a drag that started on this page sets draggingAccountID_, so text dragged in from
  // elsewhere may be highlighted but is refused here.
  if (!draggingAccountID_) return false;
  // The dropped text itself is not read: the card that started the drag says
  // which account moves.
  const UUID moved = *draggingAccountID_;
  withMoveAnimation([&] { model_.moveAccount(moved, target); });
  // Cleared after the move, so a later foreign drop finds no account to move.
  draggingAccountID_.reset();
  setDropTarget(std::nullopt);
  return true;
}

void CodesPage::startDrag(CodeCard* card) {
  if (!CodeDisplay::manualOrder()) return;
  draggingAccountID_ = card->account().id;
  auto* payload = new QMimeData;
  // The payload is the account's UUID as text, which is what acceptsDrag checks for.
  payload->setText(QString::fromStdString(card->account().id.uuidString()));
  // The page, not the card, is the source: the card may be recycled while the
  // drag runs.
  auto* drag = new QDrag(this);
  drag->setMimeData(payload);
  const QPixmap image = card->grab();
  drag->setPixmap(image);
  // The hot spot is the pointer's place on the card, so the grabbed image stays under the pointer
  // where it was picked up.
  drag->setHotSpot(card->mapFromGlobal(QCursor::pos()));
  // exec runs until the drag is dropped or cancelled; the move itself happens in drop, called from
  // the list's drop event.
  drag->exec(Qt::MoveAction);
}

}  // namespace pelmora
