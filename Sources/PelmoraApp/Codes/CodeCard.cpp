/*
 * Draws one account's card in the code list: a heading row with the service and name, an optional
 * label chip, the agent mark and the options chevron; a code row with the code as a copy button, a
 * copied mark and the countdown; and a progress bar along the bottom. The child widgets paint
 * themselves but read the card's state through a back pointer, so each setter updates the card's
 * fields and then relays out or repaints the parts that depend on them. setNow drives recompute,
 * which derives the remaining seconds, the code once per period, the bar share and the code's
 * look, easing them through FrameClock movements unless motion is reduced or the card is hidden.
 * An event filter on the card and on every part turns a left press that moves far enough into
 * dragStarted while reordering is allowed.
 */
#include "PelmoraApp/Codes/CodeCard.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Codes/CodeDisplay.h"
#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/FrameClock.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/PreparedText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {

// Built once on first use and shared by every card.
const QFont& headingFont() {
  static const QFont font = FontLoader::monospaceFont(CodeCard::kHeadingFontSize, QFont::Medium);
  return font;
}

const QFont& codeFont() {
  static const QFont font = FontLoader::monospaceFont(CodeCard::kCodeFontSize, QFont::Normal);
  return font;
}

// Only shrinks: the pixel size is floored and kept at least 1, so a size of 22 at scale 0.75 gives
// 16.
QFont codeFontScaled(double scale) {
  if (scale >= 1.0) return codeFont();
  QFont font = codeFont();
  font.setPixelSize(std::max(1, int(std::floor(CodeCard::kCodeFontSize * scale))));
  return font;
}

// At least 20 pixels, whatever the font's height.
int headingHeight() { return std::max(int(std::ceil(QFontMetricsF(headingFont()).height())), 20); }
int codeRowHeight() { return int(std::ceil(QFontMetricsF(codeFont()).height())); }

// Linear in each channel, alpha included: t = 0 gives from, t = 1 gives to, and 0.5 gives the
// midpoint.
QColor mix(const QColor& from, const QColor& to, double t) {
  const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
  return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                          float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

bool reduceMotion() { return Motion::shared().reduceMotion(); }

// The bar's fill in whole device pixels, as an aliased fill lands anyway: the
// frames of its animation that move no pixel can then be left out.
double snappedFill(double share, int width, double ratio) {
  // Example: a share of 0.5 of width 301 is 150.5 logical pixels; at ratio 2 that is exactly 301
  // device pixels, while at ratio 1 it rounds to 151.
  return std::round(std::clamp(share * width, 0.0, double(width)) * ratio) / ratio;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parts

// The service in the primary colour, then " | " and the name in the muted
// colour (or the name alone), on one line, cut with an ellipsis at the end.
class CodeCard::Heading : public QWidget {
 public:
  explicit Heading(CodeCard* card) : QWidget(card), card_(card) {}

  struct Run {
    QString text;
    bool primary;
  };

  std::vector<Run> runs() const {
    const auto& account = card_->account_;
    // Without an issuer, the name alone is the primary run and no separator is drawn.
    if (account.issuer.empty()) return {{CodeDisplay::safe(account.name), true}};
    return {{CodeDisplay::safe(account.issuer), true},
            {L10n::tr(" | "), false},
            {CodeDisplay::safe(account.name), false}};
  }

  QString plainText() const {
    QString text;
    for (const Run& run : runs()) text += run.text;
    return text;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(headingFont());
    const ThemeColors c = Theme::colorsFor(this);
    const QFontMetricsF metrics(headingFont());
    const std::vector<Run> parts = runs();
    QString full;
    for (const Run& run : parts) full += run.text;
    const QString shown = metrics.elidedText(full, Qt::ElideRight, width());
    // The ellipsis takes the colour of the run it cuts into.
    double x = 0;
    qsizetype used = 0;
    const double baseline = metrics.ascent();
    // Hands out the elided string run by run. Example: runs 'Bank', ' | ' and 'mail' elided to
    // 'Bank | m…' (9 characters) take 4, 3 and 2, so 'm…' is muted; elided to 'Ba…', the first run
    // takes all 3 and the ellipsis is primary.
    for (const Run& run : parts) {
      if (used >= shown.size()) break;
      qsizetype take = std::min(run.text.size(), shown.size() - used);
      // The last run also takes any remainder, so no character is left undrawn.
      if (used + take < shown.size() && &run == &parts.back()) take = shown.size() - used;
      const QString piece = shown.mid(used, take);
      used += take;
      p.setPen(run.primary ? c.text : c.muted);
      p.drawText(QPointF(x, baseline), piece);
      x += metrics.horizontalAdvance(piece);
    }
    if (used < shown.size()) {
      p.setPen(parts.back().primary ? c.text : c.muted);
      p.drawText(QPointF(x, baseline), shown.mid(used));
    }
  }

 private:
  CodeCard* card_;
};

// The label chip: a 6 × 6 dot and the label's name in the accent.
class CodeCard::Chip : public QWidget {
 public:
  static constexpr double kDot = 6;
  static constexpr double kGap = 5;

  explicit Chip(CodeCard* card) : QWidget(card), card_(card) {}

  QString name() const { return card_->label_ ? CodeDisplay::safe(card_->label_->name) : QString(); }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(Style::micro());
    // The width is the dot, the gap and the full name; layoutParts may give the chip less, and
    // paintEvent then elides the name.
    return QSize(int(std::ceil(kDot + kGap + metrics.horizontalAdvance(name()))), int(std::ceil(metrics.height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = card_->accent();
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    // The dot is centred vertically in the chip.
    p.drawEllipse(QRectF(0, (height() - kDot) / 2, kDot, kDot));
    p.setFont(Style::micro());
    p.setPen(accent);
    const double textX = kDot + kGap;
    const QString shown = QFontMetricsF(Style::micro()).elidedText(name(), Qt::ElideRight, width() - textX);
    p.drawText(QRectF(textX, 0, width() - textX, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               shown);
  }

 private:
  CodeCard* card_;
};

// A symbol in a box: the agent mark and the copied mark.
class CodeCard::Mark : public QWidget {
 public:
  Mark(CodeCard* card, QString symbol, double size, Symbols::Weight weight, bool accent)
      : QWidget(card), card_(card), symbol_(std::move(symbol)), size_(size), weight_(weight), accent_(accent) {}

  double side() const { return Symbols::boxSide(size_); }
  // Fade and scale (0.8 → 1) while it comes and goes.
  void setProgress(double progress) {
    progress_ = progress;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // At progress 0 nothing is painted, which is how the copied mark starts.
    if (progress_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(progress_);
    const QPointF center = QRectF(rect()).center();
    // Example: progress 0.5 paints at 50% opacity and 90% size, about the box's centre.
    const double scale = 0.8 + 0.2 * progress_;
    p.translate(center);
    p.scale(scale, scale);
    const ThemeColors c = Theme::colorsFor(this);
    Symbols::paint(p, QPointF(0, 0), symbol_, size_, weight_, accent_ ? card_->accent() : c.muted);
  }

 private:
  CodeCard* card_;
  QString symbol_;
  double size_;
  Symbols::Weight weight_;
  bool accent_;
  double progress_ = 1;
};

// One line of text in a fixed colour source, aligned right: the countdown.
class CodeCard::TextView : public QWidget {
 public:
  explicit TextView(CodeCard* card) : QWidget(card), card_(card) {}

  void setText(const QString& text) {
    // Unchanged text keeps its prepared layout and causes no repaint.
    if (text == text_.text()) return;
    text_.setText(text, Style::smallMono());
    update();
  }
  const QString& text() const { return text_.text(); }
  double textWidth() const { return text_.width(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    card_->paintBackdrop(p, this);
    const QFontMetricsF metrics(text_.font());
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    // Right-aligned, with x being the width minus the text's width, and centred vertically on the
    // font's height.
    text_.draw(p, QPointF(width() - text_.width(), baseline), card_->countdownColor());
  }

 private:
  CodeCard* card_;
  PreparedText text_;
};

// The code: a plain button whose label is the code in two groups.
class CodeCard::CodeButton : public AppPlainButton {
 public:
  explicit CodeButton(CodeCard* card) : AppPlainButton(card), card_(card) {
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
      // A copy action left unset makes the click do nothing.
      if (card_->actions_.copy) card_->actions_.copy();
    });
  }

  void setScale(double scale) {
    if (scale == scale_) return;
    scale_ = scale;
    update();
  }
  double scale() const { return scale_; }

  QString accessibleLabel() const override {
    return L10n::tr("code.copy.accessibility", CodeDisplay::safe(card_->account_.label()));
  }

 protected:
  bool event(QEvent* event) override {
    const bool handled = AppPlainButton::event(event);
    // The style's polish makes buttons see-through; the code covers its
    // rectangle whenever the card does.
    if (event->type() == QEvent::Polish) setAttribute(Qt::WA_OpaquePaintEvent, !card_->seeThrough());
    return handled;
  }

  void enterEvent(QEnterEvent* event) override {
    card_->setHoveringCode(true);
    AppPlainButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    card_->setHoveringCode(false);
    AppPlainButton::leaveEvent(event);
  }

  void paintControl(QPainter& painter) override {
    card_->paintBackdrop(painter, this);
    const ThemeColors c = Theme::colorsFor(this);
    // Computed once for the whole process from the unscaled font, so a scaled code shares this
    // baseline.
    static const double baseline = QFontMetricsF(codeFont()).ascent();
    // Prepared again at every paint, with the font scaled to what layoutParts chose.
    text_.setText(card_->displayCode_, codeFontScaled(scale_));
    // The colour is mixed by the eased accent share, and the opacity drops to 70% while the button
    // is pressed.
    text_.draw(painter, QPointF(0, baseline), mix(c.text, card_->accent(), card_->drawnAccent_),
               card_->drawnCodeOpacity_ * (isDown() ? 0.7 : 1.0));
  }

 private:
  CodeCard* card_;
  double scale_ = 1;
  PreparedText text_;
};

// The chevron that opens the options menu.
class CodeCard::OptionsButton : public AppPlainButton {
 public:
  explicit OptionsButton(CodeCard* card) : AppPlainButton(card), card_(card) {
    setFixedSize(24, 20);
    setFocusPolicy(Qt::TabFocus);
  }

  QString accessibleLabel() const override {
    return L10n::tr("account.options", QString::fromStdString(card_->account_.label()));
  }
  // Tells assistive tools that the button opens a popup.
  void addAccessibleState(QAccessible::State& state) const override { state.hasPopup = true; }

 protected:
  void paintControl(QPainter& painter) override {
    Symbols::paint(painter, QRectF(rect()).center(), QStringLiteral("chevron.down"), 10, Symbols::Weight::medium,
                   card_->accent());
  }

 private:
  CodeCard* card_;
};

// ---------------------------------------------------------------------------
// The card

CodeCard::CodeCard(const vostrand::OTPAccount& account, QWidget* parent) : QWidget(parent), account_(account) {
  heading_ = new Heading(this);
  chip_ = new Chip(this);
  agentMark_ = new Mark(this, QStringLiteral("brain"), 11, Symbols::Weight::regular, false);
  options_ = new OptionsButton(this);
  code_ = new CodeButton(this);
  copiedMark_ = new Mark(this, QStringLiteral("checkmark"), 12, Symbols::Weight::regular, true);
  // The copied mark starts at progress 0 and hidden; showCopiedMark shows it only while the code
  // is copied.
  copiedMark_->setProgress(0);
  copiedMark_->hide();
  countdown_ = new TextView(this);
  // The menu is anchored to the options button.
  menu_ = new CodeOptionsMenu(options_);
  connect(options_, &QAbstractButton::clicked, this, [this] { openMenu(); });

  // The card and every part are watched, so a drag can start from any of them.
  for (QWidget* part : std::initializer_list<QWidget*>{this, heading_, chip_, agentMark_, options_, code_,
                                                       copiedMark_, countdown_}) {
    watchForDrag(part);
  }
  setFixedHeight(cardHeight());
  for (QWidget* widget : std::initializer_list<QWidget*>{this, code_, countdown_}) {
    // These three paint their whole rectangle, so Qt need not clear behind them.
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // recompute(false) sets remaining_ and the code without animation; the fill is then set
  // outright, because recompute only touches it when the remaining seconds change.
  recompute(false);
  drawnFill_ = period() > 0 ? double(remaining_) / double(period()) : 0;
  updateTexts();
}

CodeCard::~CodeCard() = default;

int CodeCard::cardHeight() {
  // Fixed for every card: padding, heading row, gap, code row, gap, bar and padding.
  return int(kPaddingV + headingHeight() + kHeadingGap + codeRowHeight() + kBarGap + kBarHeight + kPaddingV);
}

std::int64_t CodeCard::period() const { return account_.period; }

void CodeCard::watchForDrag(QWidget* widget) { widget->installEventFilter(this); }

// ---- Inputs

void CodeCard::setAccount(const vostrand::OTPAccount& account) {
  // An equal account changes nothing.
  if (account == account_) return;
  // A different id means the card is being bound to another account, as when it is reused.
  const bool other = account.id != account_.id;
  account_ = account;
  // NaN equals no counter, so the next recompute derives the code again even within the same
  // period.
  codeCounter_ = std::nan("");
  if (other) {
    // The hover state and the open menu belonged to the previous account.
    hoveringCode_ = code_->underMouse();
    menu_->close();
  }
  recompute(false);
  // For another account the bar jumps to its share; the same account keeps its eased fill.
  if (other) drawnFill_ = period() > 0 ? double(remaining_) / double(period()) : 0;
  updateTexts();
  layoutParts();
  update();
  heading_->update();
}

void CodeCard::setLabel(const std::optional<KeyLabel>& label) {
  if (label == label_) return;
  label_ = label;
  updateTexts();
  layoutParts();
  update();
  // Every part reads the label's accent, so all of them repaint.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->update();
}

// Read only when the menu is built, so no repaint follows.
void CodeCard::setLabels(const std::vector<KeyLabel>& labels) { labels_ = labels; }

void CodeCard::setNow(vostrand::Date now) {
  // Only whole seconds matter, and a repeated second is ignored.
  if (now.secondsSince1970 == now_.secondsSince1970) return;
  now_ = now;
  // A card still hidden (just built, or taken from the pool for another
  // account) shows its time at once rather than easing in from a stale one.
  recompute(isVisible());
}

void CodeCard::setCopied(bool copied) {
  if (copied == copied_) return;
  copied_ = copied;
  // Hidden, the card is being bound to an account: no fade from the last one.
  const int ms = isVisible() ? Motion::durationMs(Motion::hover) : 0;
  showCopiedMark(copied, ms);
  applyCodeLook(ms, false);
  // The copied mark takes room from the code, which may change the code's scale.
  layoutParts();
}

void CodeCard::setReordering(bool canReorder, bool canMoveUp, bool canMoveDown) {
  canReorder_ = canReorder;
  canMoveUp_ = canMoveUp;
  canMoveDown_ = canMoveDown;
}

void CodeCard::setActions(Actions actions) { actions_ = std::move(actions); }

void CodeCard::setDropTarget(bool target) {
  if (target == dropTarget_) return;
  dropTarget_ = target;
  // Starting from the drawn value lets a reversal midway continue smoothly.
  const double from = drawnHighlight_;
  const double to = target ? 1.0 : 0.0;
  animate(highlightAnimation_, Motion::durationMs(Motion::hover), QEasingCurve::OutCubic, [this, from, to](double t) {
    drawnHighlight_ = from + (to - from) * t;
    update();
  });
}

void CodeCard::setSeeThrough(bool seeThrough) {
  if (seeThrough == this->seeThrough()) return;
  // The code and the countdown change on their own (the blink, every
  // second); they cover their own rectangles as the card does.
  for (QWidget* widget : std::initializer_list<QWidget*>{this, code_, countdown_}) {
    widget->setAttribute(Qt::WA_OpaquePaintEvent, !seeThrough);
  }
  update();
}

void CodeCard::paintBackdrop(QPainter& painter, const QWidget* part) const {
  // A see-through card paints no backdrop, so whatever lies behind stays visible.
  if (seeThrough()) return;
  const QRect area = part->rect();
  painter.fillRect(area, Theme::colorsFor(this).surface);
  if (drawnHighlight_ > 0) {
    // The drop highlight is the accent at kDropHighlightOpacity times the eased highlight share.
    painter.fillRect(area, Theme::withOpacity(accent(), kDropHighlightOpacity * drawnHighlight_));
  }
}

void CodeCard::retranslate() {
  updateTexts();
  layoutParts();
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->update();
}

// ---- Derived values

void CodeCard::animate(FrameClock::Movement& movement, int ms, QEasingCurve curve,
                       std::function<void(double)> step) {
  // A new movement replaces any running movement on the same value.
  movement.stop();
  // Reduced motion or a zero duration applies the end state at once, inside this call.
  if (reduceMotion() || ms <= 0) {
    step(1.0);
    return;
  }
  movement.run(ms, std::move(curve), std::move(step));
}

void CodeCard::recompute(bool animateCode) {
  const std::int64_t previous = remaining_;
  const QString previousCode = displayCode_;
  remaining_ = CodeDisplay::remaining(account_, now_);
  // The code changes once a period: the hash need not run at every second.
  const double counter = std::floor(now_.secondsSince1970 / double(period()));
  // Example: a period of 30 at 95 seconds gives counter 3, which holds until 120 seconds. The
  // negated equality makes a NaN counter always count as changed.
  if (!(counter == codeCounter_)) {
    displayCode_ = CodeDisplay::displayCode(account_, now_);
    codeCounter_ = counter;
  }
  if (remaining_ != previous) {
    // Urgency and opacity follow the remaining seconds, so the look is updated with each new
    // second, eased over 180 ms when animated.
    applyCodeLook(animateCode ? 180 : 0, true);
    const double from = drawnFill_;
    // Example: 12 seconds left of 30 gives a share of 0.4.
    const double to = period() > 0 ? double(remaining_) / double(period()) : 0;
    // Asked once rather than at every frame: the answer comes from the screen.
    const double ratio = devicePixelRatioF();
    // Linear over 250 ms when animated, so it ends well before the next one-second tick.
    animate(fillAnimation_, animateCode ? 250 : 0, QEasingCurve::Linear,
            [this, from, to, ratio](double t) { setDrawnFill(from + (to - from) * t, ratio); });
    countdown_->setText(countdownText());
    countdown_->setAccessibleName(
        L10n::tr("code.remaining.accessibility", static_cast<long long>(remaining_), static_cast<long long>(period())));
  }
  // A new code can change its width, and with it the scale and the copied mark's place.
  if (displayCode_ != previousCode) {
    layoutParts();
    code_->update();
  }
}

QString CodeCard::headingText() const { return heading_->plainText(); }

QColor CodeCard::accent() const { return CodeDisplay::accent(label_, Theme::schemeFor(this)); }

QColor CodeCard::codeColor() const {
  // Urgent time, hovering over the code, or a fresh copy each give the accent.
  const bool accented = CodeDisplay::isUrgent(remaining_) || hoveringCode_ || copied_;
  return accented ? accent() : Theme::colorsFor(this).text;
}

double CodeCard::codeOpacity() const { return CodeDisplay::codeOpacity(remaining_, reduceMotion()); }

QColor CodeCard::countdownColor() const {
  return CodeDisplay::isUrgent(remaining_) ? accent() : Theme::colorsFor(this).muted;
}

QString CodeCard::countdownText() const {
  return L10n::tr("%lld / %llds", static_cast<long long>(remaining_), static_cast<long long>(period()));
}

QRectF CodeCard::barRect() const {
  const double y = height() - kPaddingV - kBarHeight;
  return QRectF(0, y, width(), kBarHeight);
}

// The exact share from CodeDisplay; drawnBarFillWidth is the eased value, and paintedBarFillWidth
// is that value snapped to device pixels.
double CodeCard::barFillWidth() const { return CodeDisplay::fillWidth(width(), remaining_, period()); }

double CodeCard::drawnBarFillWidth() const { return drawnFill_ * width(); }

double CodeCard::paintedBarFillWidth() const { return snappedFill(drawnFill_, width(), devicePixelRatioF()); }

void CodeCard::setDrawnFill(double share, double ratio) {
  const double before = snappedFill(drawnFill_, width(), ratio);
  drawnFill_ = share;
  const double after = snappedFill(drawnFill_, width(), ratio);
  // No device pixel moved, so this frame needs no repaint.
  if (after == before) return;
  // Only the strip between the old and the new end of the fill changes.
  const QRectF bar = barRect();
  // Example: a fill going from 150 to 147 repaints only the 3-pixel strip that starts at x 147.
  update(QRectF(std::min(before, after), bar.top(), std::abs(after - before), bar.height()).toAlignedRect());
}

QRect CodeCard::codeRect() const { return code_->geometry(); }

void CodeCard::applyCodeLook(int durationMs, bool easeInOut) {
  const double accentFrom = drawnAccent_;
  const double opacityFrom = drawnCodeOpacity_;
  const bool accented = CodeDisplay::isUrgent(remaining_) || hoveringCode_ || copied_;
  const double accentTo = accented ? 1.0 : 0.0;
  const double opacityTo = codeOpacity();
  // The look is already at its target, so the running movement is left alone.
  if (accentFrom == accentTo && opacityFrom == opacityTo) return;
  // A change of seconds eases in and out; hover and copy ease out only.
  animate(codeAnimation_, durationMs, easeInOut ? QEasingCurve::InOutCubic : QEasingCurve::OutCubic,
          [this, accentFrom, accentTo, opacityFrom, opacityTo](double t) {
            drawnAccent_ = accentFrom + (accentTo - accentFrom) * t;
            drawnCodeOpacity_ = opacityFrom + (opacityTo - opacityFrom) * t;
            code_->update();
          });
  // The countdown repaints at once, because its colour reads the urgency directly rather than an
  // eased value.
  countdown_->update();
}

void CodeCard::setHoveringCode(bool hovering) {
  if (hovering == hoveringCode_) return;
  hoveringCode_ = hovering;
  applyCodeLook(150, false);
}

void CodeCard::showCopiedMark(bool shown, int durationMs) {
  // Shown before a fade-in starts, and hidden again only when a fade-out reaches 0.
  if (shown) copiedMark_->show();
  const double from = copiedMarkProgress_;
  const double to = shown ? 1.0 : 0.0;
  animate(markAnimation_, durationMs, QEasingCurve::OutCubic,
          [this, from, to](double t) {
            copiedMarkProgress_ = from + (to - from) * t;
            copiedMark_->setProgress(copiedMarkProgress_);
            if (copiedMarkProgress_ <= 0) copiedMark_->hide();
          });
}

// ---- Texts and layout

void CodeCard::updateTexts() {
  const QString heading = heading_->plainText();
  heading_->setAccessibleName(heading);
  // The chip is hidden without a label, and the agent mark without agent access; layoutParts skips
  // them by the same tests.
  chip_->setVisible(label_.has_value());
  if (label_) chip_->setAccessibleName(L10n::tr("label.accessibility", CodeDisplay::safe(label_->name)));
  agentMark_->setVisible(account_.agentAccess);
  agentMark_->setToolTip(L10n::tr("Deze sleutel mag aan agents met een apart accountrecht worden verstrekt"));
  agentMark_->setAccessibleName(L10n::tr("Agent-toegang aan"));
  code_->setToolTip(L10n::tr("Klik om de actuele code te kopiëren"));
  copiedMark_->setAccessibleName(L10n::tr("Gekopieerd"));
  countdown_->setText(countdownText());
  countdown_->setAccessibleName(
      L10n::tr("code.remaining.accessibility", static_cast<long long>(remaining_), static_cast<long long>(period())));
}

void CodeCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

void CodeCard::layoutParts() {
  const double w = width();
  const double top = kPaddingV;
  const int headingH = headingHeight();

  // Heading row, from the right.
  double right = w - options_->width();
  // right walks leftwards past the chevron, the agent mark and the chip, and what remains goes to
  // the heading.
  options_->move(int(std::round(right)), int(top));
  if (account_.agentAccess) {
    const double side = agentMark_->side();
    right -= kSpacing + side;
    agentMark_->setGeometry(QRectF(right, top, side, side).toAlignedRect());
  }
  if (label_) {
    const QSize size = chip_->sizeHint();
    // The chip gets at most what still leaves kMinimumSpacer before the heading, and zero when
    // nothing is left.
    const double available = std::max(0.0, right - kSpacing - kMinimumSpacer);
    const double chipWidth = std::min<double>(size.width(), available);
    right -= kSpacing + chipWidth;
    chip_->setGeometry(int(std::round(right)), int(top), int(std::ceil(chipWidth)),
                       std::max(size.height(), 20));
  }
  // The heading ends kMinimumSpacer short of the next part and elides itself to that width.
  heading_->setGeometry(0, int(top), std::max(0, int(std::floor(right - kMinimumSpacer))), headingH);

  // Code row, on one baseline.
  const double rowTop = top + headingH + kHeadingGap;
  const QFontMetricsF codeMetrics(codeFont());
  const double baseline = rowTop + codeMetrics.ascent();
  const QFontMetricsF smallMetrics(Style::smallMono());
  // One pixel beyond the text's rounded-up width, so the right-aligned text is not clipped.
  const double countdownWidth = std::ceil(countdown_->textWidth()) + 1;
  countdown_->setGeometry(QRectF(w - countdownWidth, baseline - smallMetrics.ascent(), countdownWidth,
                                 smallMetrics.height())
                              .toAlignedRect());
  const double markSide = copiedMark_->side();
  // The code's room is the width minus the countdown and kCodeSpacer, and minus the mark and a gap
  // while copied.
  double available = w - countdownWidth - kCodeSpacer;
  if (copied_) available -= markSide + kSpacing;
  const double natural = codeMetrics.horizontalAdvance(displayCode_);
  double scale = 1.0;
  // Example: a code 200 wide in 150 of room gets scale 0.75; if that is below kCodeMinimumScale,
  // the minimum wins and the code is cut at the room's width.
  if (natural > available && natural > 0) scale = std::max(kCodeMinimumScale, available / natural);
  code_->setScale(scale);
  // Never wider than the room, and never negative.
  const double codeWidth = std::ceil(std::min(natural * scale, std::max(0.0, available)));
  code_->setGeometry(0, int(rowTop), int(codeWidth), codeRowHeight());
  // The mark sits after the code, with its box ending 2 pixels below the baseline.
  copiedMark_->setGeometry(QRectF(codeWidth + kSpacing, baseline - markSide + 2, markSide, markSide).toAlignedRect());
}

void CodeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeColors c = Theme::colorsFor(this);
  // A see-through card keeps only the drop highlight.
  if (seeThrough()) {
    if (drawnHighlight_ > 0) p.fillRect(rect(), Theme::withOpacity(accent(), kDropHighlightOpacity * drawnHighlight_));
  } else {
    paintBackdrop(p, this);
  }
  const QRectF bar = barRect();
  // Drawn in order: the track, the accent fill, then the bottom hairline.
  p.fillRect(bar, c.hairline);
  p.fillRect(QRectF(bar.left(), bar.top(), paintedBarFillWidth(), bar.height()), accent());
  p.fillRect(QRectF(0, height() - 1, width(), 1), c.hairline);
}

// ---- Menu

std::vector<CodeMenuEntry> CodeCard::menuEntries() const {
  std::vector<CodeMenuEntry> entries;
  // Copied once, so each entry's action keeps the callbacks as they were when the menu opened.
  const Actions a = actions_;
  entries.push_back(CodeMenuEntry::make(L10n::tr("Bewerk account"), QStringLiteral("pencil"), a.edit));

  CodeMenuEntry labelMenu;
  labelMenu.kind = CodeMenuEntry::submenu;
  labelMenu.title = L10n::tr("Label");
  // The label choices appear only when labels exist: 'no label' first, then each label by its id,
  // then a separator before the manage entry.
  if (!labels_.empty()) {
    labelMenu.children.push_back(CodeMenuEntry::make(L10n::tr("Geen label"), QString(), [a] {
      if (a.setLabel) a.setLabel(std::nullopt);
    }));
    for (const KeyLabel& label : labels_) {
      const vostrand::UUID id = label.id;
      labelMenu.children.push_back(CodeMenuEntry::make(label.name, QString(), [a, id] {
        if (a.setLabel) a.setLabel(id);
      }));
    }
    labelMenu.children.push_back(CodeMenuEntry::separator());
  }
  labelMenu.children.push_back(CodeMenuEntry::make(L10n::tr("Labels beheren…"), QString(), a.manageLabels));
  entries.push_back(std::move(labelMenu));

  // Captured now, so choosing the entry sets the opposite of the state shown when the menu opened.
  const bool access = account_.agentAccess;
  entries.push_back(CodeMenuEntry::make(
      access ? L10n::tr("Agent-toegang uitzetten") : L10n::tr("Agent-toegang toestaan"),
      access ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"), [a, access] {
        if (a.setAgentAccess) a.setAgentAccess(!access);
      }));

  // The move entries exist only while reordering is allowed, and each is disabled at its own end
  // of the list.
  if (canReorder_) {
    entries.push_back(CodeMenuEntry::separator());
    entries.push_back(
        CodeMenuEntry::make(L10n::tr("Omhoog verplaatsen"), QStringLiteral("arrow.up"), a.moveUp, canMoveUp_));
    entries.push_back(
        CodeMenuEntry::make(L10n::tr("Omlaag verplaatsen"), QStringLiteral("arrow.down"), a.moveDown, canMoveDown_));
  }
  entries.push_back(CodeMenuEntry::separator());
  CodeMenuEntry remove = CodeMenuEntry::make(L10n::tr("Verwijder account"), QStringLiteral("trash"), a.remove);
  remove.destructive = true;
  entries.push_back(std::move(remove));
  return entries;
}

void CodeCard::openMenu() {
  // A second click on the chevron closes the open menu.
  if (menu_->isOpen()) {
    menu_->close();
    return;
  }
  menu_->open(menuEntries());
}

// ---- Parts for the page and tests

AppPlainButton* CodeCard::codeButton() const { return code_; }
AppPlainButton* CodeCard::optionsButton() const { return options_; }
QWidget* CodeCard::copiedMark() const { return copiedMark_; }
QWidget* CodeCard::countdown() const { return countdown_; }
QWidget* CodeCard::labelChip() const { return chip_; }
QWidget* CodeCard::agentMark() const { return agentMark_; }

// ---- Drag detection: a press anywhere on the card that moves far enough.

bool CodeCard::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        pressed_ = true;
        // A global position, because each part reports moves in its own coordinates.
        pressPosition_ = mouse->globalPosition().toPoint();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressed_ && canReorder_ && (mouse->buttons() & Qt::LeftButton) &&
          (mouse->globalPosition().toPoint() - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
        pressed_ = false;
        // The drag takes the pointer: the pressed button must not click afterwards.
        code_->setDown(false);
        options_->setDown(false);
        emit dragStarted();
        // The move is consumed, so the part under the pointer does not see it.
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      // Any release ends the press, so a later move without a new press starts no drag.
      pressed_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pelmora
