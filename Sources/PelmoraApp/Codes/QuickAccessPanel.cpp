/*
 * The tray popup, stacked top to bottom: a header with the key count, an approval card shown only
 * while the model has an active approval request, a capsule search field, the list of account rows
 * (or a text when nothing is listed), and a footer with open and quit buttons around the model's
 * notice. relist turns the model and search into listed_ and listIndex_, pools rows whose accounts
 * left the list, and hands off to ensureRowsInView, which builds or reuses rows only for the
 * scrolled range plus one row beyond each edge. The model's clock drives tick, which lets each
 * built row fade its code's colour and opacity. fitToContent resizes the panel after every content
 * change and, while it is shown, places it next to the tray anchor.
 */
#include "PelmoraApp/Codes/QuickAccessPanel.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Codes/CodeDisplay.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/ListScrollArea.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/PreparedText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// Each font is built once, on first use, and kept for the life of the program.
const QFont& headerFont() {
  static const QFont font = FontLoader::monospaceFont(17, QFont::Medium);
  return font;
}
const QFont& questionFont() {
  static const QFont font = FontLoader::monospaceFont(14, QFont::Medium);
  return font;
}
const QFont& rowCodeFont() {
  static const QFont font = FontLoader::monospaceFont(21, QFont::Normal);
  return font;
}

QColor mix(const QColor& from, const QColor& to, double t) {
  const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
  return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                          float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

}  // namespace

// ---------------------------------------------------------------------------
// One account: heading, code with countdown, and the bar; a click copies.

class QuickAccessPanel::Row : public AppPlainButton {
 public:
  // kSpacing separates the heading line, the code line and the bar; paintControl stacks these
  // three parts and centres them in the row.
  static constexpr double kSpacing = 6;
  static constexpr double kBarHeight = 2;

  // The click handler reads account_ when it runs, so a pooled row copies the code of whatever
  // account it was last bound to. Rows take focus only by Tab.
  Row(QuickAccessPanel* panel, const OTPAccount& account, QWidget* parent)
      : AppPlainButton(parent), panel_(panel), account_(account) {
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { panel_->model_.copyCode(account_); });
    bind(account);
  }

  const OTPAccount& account() const { return account_; }

  void bind(const OTPAccount& account) {
    // Rebinding to another account resets lastRemaining_ so tick cannot return early on an equal
    // remaining value that belonged to the old account; tick(false) then sets the drawn values at
    // once.
    const bool other = account.id != account_.id;
    account_ = account;
    if (other) lastRemaining_ = -1;
    setToolTip(L10n::tr("Kopieer de actuele code"));
    tick(false);
    update();
  }

  // A new time: the code's colour and opacity move to their new values.
  void tick(bool animated) {
    const vostrand::Date now = panel_->model_.now();
    const std::int64_t remaining = CodeDisplay::remaining(account_, now);
    // Clock notifications that leave the remaining count unchanged do nothing, so the transition
    // starts only once per change of the countdown.
    if (remaining == lastRemaining_) return;
    lastRemaining_ = remaining;
    const double accentTo = CodeDisplay::isUrgent(remaining) ? 1.0 : 0.0;
    const double opacityTo = CodeDisplay::codeOpacity(remaining, Motion::shared().reduceMotion());
    // The from-values are the values drawn right now, so a transition that interrupts another
    // continues from where the first one stopped.
    const double accentFrom = drawnAccent_;
    const double opacityFrom = drawnOpacity_;
    // Only one transition writes drawnAccent_ and drawnOpacity_ at a time.
    if (animation_) {
      animation_->stop();
      animation_->deleteLater();
    }
    // Jumps straight to the targets when the caller asks for no animation, when reduce motion is
    // on, or when neither value changes.
    if (!animated || Motion::shared().reduceMotion() || (accentFrom == accentTo && opacityFrom == opacityTo)) {
      drawnAccent_ = accentTo;
      drawnOpacity_ = opacityTo;
      update();
      return;
    }
    // A 0-to-1 progress over 180 ms with both values blended by the same t: for an accent going
    // from 0 to 1 and an opacity going from 1 to 0.4, t = 0.5 draws accent 0.5 and opacity 0.7.
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, accentFrom, accentTo, opacityFrom, opacityTo](const QVariant& value) {
              const double t = value.toDouble();
              drawnAccent_ = accentFrom + (accentTo - accentFrom) * t;
              drawnOpacity_ = opacityFrom + (opacityTo - opacityFrom) * t;
              update();
            });
    animation_ = animation;
    // The animation deletes itself when it ends, and animation_ is a QPointer, so it then reads as
    // null.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
  }

  QString accessibleLabel() const override {
    return L10n::tr("code.copy.accessibility", CodeDisplay::safe(account_.label()));
  }

  double drawnOpacity() const { return drawnOpacity_; }
  double drawnAccent() const { return drawnAccent_; }

 protected:
  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    const QColor accent = CodeDisplay::accent(panel_->model_.label(account_), scheme());
    const vostrand::Date now = panel_->model_.now();
    const std::int64_t remaining = CodeDisplay::remaining(account_, now);
    const bool urgent = CodeDisplay::isUrgent(remaining);
    const double w = width();

    const QFontMetricsF small(Style::smallMono());
    const QFontMetricsF micro(Style::micro());
    const QFontMetricsF code(rowCodeFont());
    // Total height of heading, gap, code, gap and bar; top centres that block and is clamped to 0
    // when the row is shorter than the block, so the heading never starts above the row.
    const double contentHeight = small.height() + kSpacing + code.height() + kSpacing + kBarHeight;
    const double top = std::max(0.0, (height() - contentHeight) / 2);

    // Heading line: service, then "|" and the name; "Gekopieerd" at the right.
    const double headingBaseline = top + small.ascent();
    double right = w;
    // While this account is the one just copied, the mark sits at the right edge and the heading
    // may only use the width left of it minus 4 points.
    const bool copied = panel_->model_.copiedAccountID() == account_.id;
    if (copied) {
      const QString mark = L10n::tr("Gekopieerd");
      const double markWidth = micro.horizontalAdvance(mark);
      painter.setFont(Style::micro());
      painter.setPen(accent);
      painter.drawText(QPointF(w - markWidth, headingBaseline), mark);
      right = w - markWidth - 4;
    }
    painter.setFont(Style::smallMono());
    const bool hasIssuer = !account_.issuer.empty();
    const QString service = CodeDisplay::safe(hasIssuer ? account_.issuer : account_.name);
    QString rest;
    if (hasIssuer) rest = L10n::tr("|") + QStringLiteral(" ") + CodeDisplay::safe(account_.name);
    const double serviceRoom = std::max(0.0, right);
    const QString serviceShown = small.elidedText(service, Qt::ElideRight, serviceRoom);
    painter.setPen(c.text);
    painter.drawText(QPointF(0, headingBaseline), serviceShown);
    double x = small.horizontalAdvance(serviceShown);
    // The muted name follows only when the service fitted unshortened; an elided service has
    // already used all the room.
    if (hasIssuer && serviceShown == service) {
      x += 4;
      const QString restShown = small.elidedText(rest, Qt::ElideRight, std::max(0.0, right - x));
      painter.setPen(c.muted);
      painter.drawText(QPointF(x, headingBaseline), restShown);
    }

    // Code line, on one baseline with the countdown.
    const double codeTop = top + small.height() + kSpacing;
    const double codeBaseline = codeTop + code.ascent();
    // The countdown is right-aligned on the code's baseline, in the accent once the time is
    // urgent.
    const QString countdown = L10n::tr("%llds", static_cast<long long>(remaining));
    painter.setFont(Style::micro());
    painter.setPen(urgent ? accent : c.muted);
    painter.drawText(QPointF(w - micro.horizontalAdvance(countdown), codeBaseline), countdown);
    // The code text is taken from the current time at each paint; while the row is pressed it is
    // drawn at 70% of the animated opacity.
    code_.setText(CodeDisplay::displayCode(account_, now), rowCodeFont());
    code_.draw(painter, QPointF(0, codeBaseline), mix(c.text, accent, drawnAccent_),
               drawnOpacity_ * (isDown() ? 0.7 : 1.0));

    // Countdown bar (not animated).
    const double barY = codeTop + code.height() + kSpacing;
    painter.fillRect(QRectF(0, barY, w, kBarHeight), c.hairline);
    // The accent part of the bar is as wide as fillWidth gives for the remaining time over the
    // account's period, drawn over the full-width hairline track.
    painter.fillRect(QRectF(0, barY, CodeDisplay::fillWidth(w, remaining, account_.period), kBarHeight), accent);

    // The separator along the bottom edge.
    painter.fillRect(QRectF(0, height() - 1, w, 1), c.hairline);
  }

 private:
  QuickAccessPanel* panel_;
  OTPAccount account_;
  // -1 marks a row that has not ticked for its account yet, so the first tick always runs.
  std::int64_t lastRemaining_ = -1;
  // Drawn values, between 0 and 1, that the transition in tick moves and paintControl uses.
  double drawnAccent_ = 0;
  double drawnOpacity_ = 1;
  QPointer<QVariantAnimation> animation_;
  PreparedText code_;
};

// "pelmora" and an orange "." as one run, the count at the right.
class QuickAccessPanel::Header : public QWidget {
 public:
  explicit Header(QuickAccessPanel* panel) : QWidget(panel) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Exactly one line of the header font, rounded up to whole pixels.
    setFixedHeight(int(std::ceil(QFontMetricsF(headerFont()).height())));
  }

  void setCount(const QString& count) {
    count_ = count;
    // Screen readers get the word, the dot and the count as one name, matching what paintEvent
    // draws.
    setAccessibleName(L10n::tr("pelmora") + L10n::tr(".") + QStringLiteral(" ") + count_);
    update();
  }
  const QString& count() const { return count_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ThemeColors c = Theme::colorsFor(this);
    const QFontMetricsF metrics(headerFont());
    const double baseline = metrics.ascent();
    p.setFont(headerFont());
    const QString word = L10n::tr("pelmora");
    p.setPen(c.text);
    p.drawText(QPointF(0, baseline), word);
    p.setPen(c.accent);
    // The dot is drawn right after the word's advance, so both read as one run in two colours.
    p.drawText(QPointF(metrics.horizontalAdvance(word), baseline), L10n::tr("."));
    p.setFont(Style::micro());
    p.setPen(c.muted);
    const QFontMetricsF micro(Style::micro());
    // The count is right-aligned and shares the word's baseline although it uses the smaller micro
    // font.
    p.drawText(QPointF(width() - micro.horizontalAdvance(count_), baseline), count_);
  }

 private:
  QString count_;
};

// The approval's rounded card: the hairline colour at 0.45 of its opacity.
class QuickAccessPanel::ApprovalCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Filled with no outline: the hairline colour at 0.45 opacity, corner radius 12.
    p.setBrush(Theme::withOpacity(Theme::colorsFor(this).hairline, 0.45));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

// The search row's capsule outline.
class QuickAccessPanel::SearchBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::colorsFor(this).hairline, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1-point pen inside the widget; a radius of half the height
    // gives round capsule ends.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  }
};

// ---------------------------------------------------------------------------
// The model's notice in the footer, in the accent, fading in and out as the
// main window's does; cut short where it does not fit between the buttons.

class QuickAccessPanel::Notice : public QWidget {
 public:
  explicit Notice(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }

  const QString& text() const { return text_; }

  // A new text is shown at once and faded in from the current opacity; a nullopt keeps the old
  // text while it fades out and clears it only when the fade reaches 0.
  void setText(const std::optional<QString>& text) {
    if (text) text_ = *text;
    const double target = text ? 1.0 : 0.0;
    if (animation_) animation_->stop();
    animation_ = Motion::shared().animate(this, Motion::hover, opacity_, target, [this, target](double value) {
      opacity_ = std::clamp(value, 0.0, 1.0);
      // Only a finished fade-out clears the text, so a fade-in that interrupts it keeps its text.
      if (value == target && target == 0.0) text_.clear();
      update();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (text_.isEmpty() || opacity_ <= 0) return;
    QPainter p(this);
    p.setOpacity(opacity_);
    p.setFont(Style::micro());
    p.setPen(Theme::colorsFor(this).accent);
    // Long notices are shortened with an ellipsis to the width the footer leaves between the two
    // buttons.
    const QString shown = QFontMetricsF(Style::micro()).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
  }

 private:
  QString text_;
  double opacity_ = 0;
  QPointer<QVariantAnimation> animation_;
};

// ---------------------------------------------------------------------------

QuickAccessPanel::QuickAccessPanel(AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), model_(model), quit_([] { QApplication::quit(); }) {
  // Closing the popup does not delete it; the same panel is shown again at the next open.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(false);
  setFixedWidth(kWidth);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->setSpacing(0);
  // With SetFixedSize the panel's size follows the layout's size hint, which is what lets
  // adjustSize in fitToContent grow and shrink the popup as sections appear or the list changes.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // 1. Header.
  header_ = new Header(this);
  // Each section gets the inner width (kWidth minus both paddings) so all columns line up.
  header_->setFixedWidth(kWidth - 2 * kPadding);
  layout->addWidget(header_);
  layout->addSpacing(14);

  // 2. The approval card.
  approvalCard_ = new ApprovalCard(this);
  {
    auto* card = new QVBoxLayout(approvalCard_);
    card->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    card->setSpacing(8);
    question_ = new PaintedText(QString(), questionFont(), TextColor::primary, approvalCard_);
    question_->setWordWrap(true);
    card->addWidget(question_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    denyButton_ = new TextButton(QString(), Style::smallMono(), TextColor::primary, approvalCard_);
    allowButton_ = new TextButton(QString(), Style::smallMono(), TextColor::accent, approvalCard_);
    connect(denyButton_, &QAbstractButton::clicked, this, [this] { answer(false); });
    connect(allowButton_, &QAbstractButton::clicked, this, [this] { answer(true); });
    buttons->addWidget(denyButton_);
    buttons->addStretch(1);
    buttons->addWidget(allowButton_);
    card->addLayout(buttons);
  }
  approvalCard_->setFixedWidth(kWidth - 2 * kPadding);
  layout->addWidget(approvalCard_);
  auto* approvalGap = new QWidget(this);
  approvalGap->setFixedHeight(12);
  layout->addWidget(approvalGap);
  // The gap is kept on the card as a property so updateApproval can hide it together with the
  // card; otherwise an empty 12-point space would remain above the search.
  approvalCard_->setProperty("pelmoraGap", QVariant::fromValue<QObject*>(approvalGap));

  // 3. Search.
  searchBox_ = new SearchBox(this);
  searchBox_->setFixedSize(kWidth - 2 * kPadding, 31);
  {
    auto* row = new QHBoxLayout(searchBox_);
    row->setContentsMargins(11, 0, 11, 0);
    row->setSpacing(8);
    searchField_ = new QLineEdit(searchBox_);
    searchField_->setFrame(false);
    searchField_->setFont(Style::smallMono());
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchField_->setTextMargins(0, 0, 0, 0);
    // Typing and setSearch both go through setSearch, which ignores the echo when the field
    // already holds the text.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text); });
    row->addWidget(searchField_, 1);
    clearButton_ = new TextButton(QString(), Style::smallMono(), TextColor::muted, searchBox_);
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { setSearch(QString()); });
    clearButton_->hide();
    row->addWidget(clearButton_);
  }
  layout->addWidget(searchBox_);
  layout->addSpacing(9);

  // 4. Rule.
  auto* rule = new Hairline(this);
  rule->setFixedWidth(kWidth - 2 * kPadding);
  layout->addWidget(rule);

  // 5. The list, or a text when there is nothing to list.
  auto* listHost = new QWidget(this);
  listStack_ = new QStackedLayout(listHost);
  emptyPage_ = new QWidget(listHost);
  {
    auto* page = new QVBoxLayout(emptyPage_);
    page->setContentsMargins(0, 18, 0, 18);
    emptyLabel_ = new PaintedText(QString(), Style::smallMono(), TextColor::muted, emptyPage_);
    page->addWidget(emptyLabel_);
  }
  listStack_->addWidget(emptyPage_);
  scrollArea_ = newListScrollArea(listHost);
  listContent_ = new QWidget;
  scrollArea_->setWidget(listContent_);
  // The panel's surface shows through the list.
  listContent_->setAutoFillBackground(false);
  // The viewport's resizes are filtered to re-lay the rows; scrolling builds rows that come into
  // view and pools those that leave it.
  scrollArea_->viewport()->installEventFilter(this);
  connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ensureRowsInView(); });
  listStack_->addWidget(scrollArea_);
  listHost->setFixedWidth(kWidth - 2 * kPadding);
  layout->addWidget(listHost);

  // 6. Rule.
  auto* secondRule = new Hairline(this);
  secondRule->setFixedWidth(kWidth - 2 * kPadding);
  layout->addWidget(secondRule);
  layout->addSpacing(9);

  // 7. Footer.
  auto* footer = new QWidget(this);
  footer->setFixedSize(kWidth - 2 * kPadding, 24);
  {
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    openButton_ = new TextButton(QString(), Style::smallMono(), TextColor::accent, footer);
    quitButton_ = new TextButton(QString(), Style::smallMono(), TextColor::muted, footer);
    connect(openButton_, &QAbstractButton::clicked, this, [this] {
      hide();
      emit openMainWindowRequested();
    });
    connect(quitButton_, &QAbstractButton::clicked, this, [this] {
      // quit_ defaults to quitting the application and is checked before it is called.
      if (quit_) quit_();
    });
    notice_ = new Notice(footer);
    row->addWidget(openButton_);
    row->addWidget(notice_, 1);
    row->addWidget(quitButton_);
  }
  layout->addWidget(footer);

  // Any change to the accounts, their state, labels or label assignments rebuilds the list, since
  // each can change what the search matches or how rows look.
  connect(&model_, &AppModel::accountsChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::accountsStateChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::labelsChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::labelAssignmentsChanged, this, [this] { relist(); });
  connect(&model_, &AppModel::nowChanged, this, [this] { tick(); });
  connect(&model_, &AppModel::copiedAccountIDChanged, this, [this] {
    // A change of the copied account only needs a repaint of the built rows to move the copied
    // mark.
    for (auto& [id, row] : rows_) row->update();
  });
  connect(&model_, &AppModel::activeApprovalChanged, this, [this] { updateApproval(); });
  connect(&model_, &AppModel::noticeChanged, this, [this] { notice_->setText(model_.notice()); });
  Preferences& preferences = Preferences::standard();
  connect(&preferences, &Preferences::codeSortModeChanged, this, [this] { relist(); });
  connect(&preferences, &Preferences::languageChanged, this, [this] {
    retranslate();
    relist();
  });
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] { applyColors(); });

  applyColors();
  retranslate();
  updateApproval();
  relist();
}

QuickAccessPanel::~QuickAccessPanel() = default;

int QuickAccessPanel::listHeight(std::size_t count) {
  // The list is as tall as its rows up to kMaximumListHeight; past that it scrolls.
  return int(std::min<std::size_t>(count * kRowPitch, kMaximumListHeight));
}

void QuickAccessPanel::setSearch(const QString& text) {
  // setText emits textChanged at once, so the nested setSearch call sets search_ and relists; back
  // here text equals search_ and returns, so the list is rebuilt only once.
  if (searchField_->text() != text) searchField_->setText(text);  // comes back through textChanged
  if (text == search_) return;
  search_ = text;
  clearButton_->setVisible(!search_.isEmpty());
  relist();
}

void QuickAccessPanel::retranslate() {
  // The old question is kept only while a request is active; updateApproval below rewrites it in
  // the new language.
  question_->setText(model_.activeApproval() ? question_->text() : QString());
  denyButton_->setTitle(L10n::tr("Weiger"));
  allowButton_->setTitle(L10n::tr("Sta één keer toe"));
  searchField_->setPlaceholderText(L10n::tr("Zoek codes"));
  searchField_->setAccessibleName(L10n::tr("Zoek dienst, account, label of code"));
  clearButton_->setTitle(L10n::tr("Wis"));
  clearButton_->setAccessibleName(L10n::tr("Wis zoekopdracht"));
  openButton_->setTitle(L10n::tr("Open Pelmora"));
  quitButton_->setTitle(L10n::tr("Stop"));
  // Rebinding every built row refreshes its translated tooltip.
  for (auto& [id, row] : rows_) row->bind(row->account());
  updateApproval();
  update();
}

void QuickAccessPanel::updateApproval() {
  const auto& request = model_.activeApproval();
  if (request) {
    question_->setText(L10n::tr("approval.agent.question", CodeDisplay::safe(request->agentName),
                                CodeDisplay::safe(request->accountLabel)));
    // As many lines as the question needs at the card's inner width.
    question_->setFixedHeight(question_->heightForWidth(kWidth - 2 * kPadding - 2 * kCardPadding));
  }
  approvalCard_->setVisible(request.has_value());
  if (auto* gap = qobject_cast<QWidget*>(approvalCard_->property("pelmoraGap").value<QObject*>())) {
    gap->setVisible(request.has_value());
  }
  // The card and its gap change the panel's height, so the popup is refitted.
  fitToContent();
}

void QuickAccessPanel::answer(bool approved) {
  // The request on screen at the moment of the press, whichever was drawn.
  if (const auto& request = model_.activeApproval()) model_.decideApproval(request->id, approved);
}

QString QuickAccessPanel::countText() const {
  // No count of keys that could not be read.
  if (listed_.empty() && model_.accountsState() != AppModel::AccountsState::loaded) return QString();
  const auto n = static_cast<long long>(listed_.size());
  // Only n == 1 takes the singular key; 0 and every other count take the plural one.
  return n == 1 ? L10n::tr("keys.count.one", n) : L10n::tr("keys.count.other", n);
}

QString QuickAccessPanel::noticeText() const { return notice_->text(); }

QString QuickAccessPanel::emptyText() const {
  // With no accounts at all the text follows the accounts' state; unread and loaded both read as
  // no keys yet.
  if (model_.accounts().empty()) {
    switch (model_.accountsState()) {
      case AppModel::AccountsState::locked: return L10n::tr("De sleutelbos is vergrendeld.");
      case AppModel::AccountsState::unreadable: return L10n::tr("Je accounts kunnen niet worden gelezen.");
      case AppModel::AccountsState::unread:
      case AppModel::AccountsState::loaded: return L10n::tr("Nog geen sleutels.");
    }
  }
  // Accounts exist but the search hides them all. The empty string returned otherwise tells relist
  // to show the list.
  if (listed_.empty()) return L10n::tr("Geen accounts gevonden.");
  return QString();
}

void QuickAccessPanel::updateCount() { header_->setCount(countText()); }

void QuickAccessPanel::tick() {
  // A hidden panel ignores the clock; showEvent catches up when it opens.
  if (!isVisible()) return;
  // The search matches the digits of the codes of the moment.
  if (std::any_of(search_.begin(), search_.end(), [](QChar c) { return c.isNumber(); })) relist();
  for (auto& [id, row] : rows_) row->tick(true);
}

void QuickAccessPanel::relist() {
  std::vector<OTPAccount> next = CodeDisplay::listed(model_, search_);
  listed_ = std::move(next);
  listIndex_.clear();
  // listIndex_ maps each listed id to its position; ensureRowsInView and refreshRows look rows up
  // through it.
  for (std::size_t i = 0; i < listed_.size(); ++i) listIndex_.emplace(listed_[i].id, i);
  // Rows of accounts no longer listed are hidden and pooled; erase returns the next iterator, so
  // removing while walking stays valid.
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (listIndex_.count(it->first)) {
      ++it;
      continue;
    }
    it->second->hide();
    pool_.push_back(it->second);
    it = rows_.erase(it);
  }
  // The rows left are all in listIndex_, so refreshRows can bind each to its account's current
  // data with at().
  refreshRows();

  const QString empty = emptyText();
  emptyLabel_->setText(empty);
  // A non-empty text selects the text page; an empty one selects the list.
  listStack_->setCurrentWidget(empty.isEmpty() ? static_cast<QWidget*>(scrollArea_) : emptyPage_);
  const int height = listHeight(listed_.size());
  scrollArea_->setFixedHeight(height);
  // The content is one row height per listed account, so the scroll range covers the whole list.
  listContent_->resize(scrollArea_->viewport()->width(), int(listed_.size()) * kRowHeight);
  ensureRowsInView();
  updateCount();
  fitToContent();
}

void QuickAccessPanel::refreshRows() {
  for (auto& [id, row] : rows_) row->bind(listed_[listIndex_.at(id)]);
}

void QuickAccessPanel::ensureRowsInView() {
  const int top = scrollArea_->verticalScrollBar()->value();
  // Using at least the list's own height means rows are built for all of it even before the
  // viewport has taken its new height.
  const int bottom = top + std::max(scrollArea_->viewport()->height(), listHeight(listed_.size()));
  const int count = int(listed_.size());
  // One row beyond each edge: with top at 2.5 row heights, top / kRowHeight is 2 and first is 1.
  // With no accounts last is -1 and the loop below builds nothing.
  const int first = std::max(0, top / kRowHeight - 1);
  const int last = std::min(count - 1, bottom / kRowHeight + 1);
  // Rows outside first..last are pooled for reuse rather than deleted.
  for (auto it = rows_.begin(); it != rows_.end();) {
    const int index = int(listIndex_.at(it->first));
    if (index >= first && index <= last) {
      ++it;
      continue;
    }
    it->second->hide();
    pool_.push_back(it->second);
    it = rows_.erase(it);
  }
  const int width = scrollArea_->viewport()->width();
  for (int i = first; i <= last; ++i) {
    const OTPAccount& account = listed_[std::size_t(i)];
    Row* row = nullptr;
    const auto found = rows_.find(account.id);
    if (found != rows_.end()) {
      row = found->second;
    } else if (!pool_.empty()) {
      row = pool_.back();
      pool_.pop_back();
      row->bind(account);
      rows_.emplace(account.id, row);
    } else {
      // A new row is created only when the pool is empty; rows live as children of the list
      // content.
      row = new Row(this, account, listContent_);
      rows_.emplace(account.id, row);
    }
    // Each row sits at its index times the row height, in the content's coordinates, as wide as
    // the viewport.
    row->setGeometry(0, i * kRowHeight, width, kRowHeight);
    row->show();
  }
}

AppPlainButton* QuickAccessPanel::row(const UUID& id) const {
  const auto found = rows_.find(id);
  // Only built rows are found; an account scrolled out of range gives null.
  return found == rows_.end() ? nullptr : found->second;
}

bool QuickAccessPanel::eventFilter(QObject* watched, QEvent* event) {
  // The content follows the viewport's width and the rows are re-laid at it.
  if (watched == scrollArea_->viewport() && event->type() == QEvent::Resize) {
    listContent_->resize(scrollArea_->viewport()->width(), int(listed_.size()) * kRowHeight);
    ensureRowsInView();
  }
  return QWidget::eventFilter(watched, event);
}

void QuickAccessPanel::fitToContent() {
  if (QLayout* l = layout()) l->activate();
  adjustSize();
  // Before the panel is shown or given an anchor, only its size is fitted.
  if (!isVisible() || !anchor_) return;
  // Keep the edge next to the tray icon where it is.
  const QRect anchor = *anchor_;
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QSize size = this->size();
  int x = anchor.center().x() - size.width() / 2;
  // Centred on the anchor horizontally; below the anchor when it is in the upper half of the
  // screen, otherwise above, kGapToAnchor away.
  int y = anchor.center().y() < available.center().y() ? anchor.bottom() + 1 + kGapToAnchor
                                                        : anchor.top() - kGapToAnchor - size.height();
  // Both clamps keep the panel on the available area; the max makes a panel larger than the screen
  // start at its left or top edge instead of giving clamp a low bound above its high one.
  x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
  move(x, y);
}

void QuickAccessPanel::openBeside(const QRect& anchor) {
  // An empty anchor falls back to a 1 x 1 rectangle at the cursor.
  anchor_ = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
  // The list is rebuilt before show so the first size is right; fitToContent runs again after show
  // because it only positions a visible panel.
  relist();
  show();
  fitToContent();
  raise();
  activateWindow();
  searchField_->setFocus(Qt::PopupFocusReason);
}

void QuickAccessPanel::showEvent(QShowEvent* event) {
  // Each opening asks the model to start.
  model_.start();
  QWidget::showEvent(event);
  // While hidden the panel follows nothing of the clock.
  relist();
  for (auto& [id, row] : rows_) row->tick(false);
}

void QuickAccessPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The panel paints its own surface; the list content is transparent over it.
  p.fillRect(rect(), Theme::colorsFor(this).surface);
}

void QuickAccessPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A palette change re-applies the search field's colours.
  if (event->type() == QEvent::PaletteChange) applyColors();
}

void QuickAccessPanel::applyColors() {
  // The search field is the platform's own control: it takes the muted colour
  // and no background of its own.
  const ThemeColors c = Theme::colorsFor(this);
  QPalette palette = searchField_->palette();
  // A transparent base lets the capsule show through the field; the placeholder uses the muted
  // colour at 70% opacity.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, c.muted);
  palette.setColor(QPalette::PlaceholderText, Theme::withOpacity(c.muted, 0.7));
  searchField_->setPalette(palette);
  update();
}

}  // namespace pelmora
