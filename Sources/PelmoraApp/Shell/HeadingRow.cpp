/*
 * Paints the heading row and the bottom-right notice overlay, both of which let mouse events pass
 * through. HeadingRow blends between its small layout and its large codes layout through
 * codesAmount_, which is animated on each selection change. The font size, top padding, wordmark
 * colour and count opacity all derive from that value, and a change in height is announced through
 * heightChanged. The count and the accessible name are read from WindowState on each paint or
 * sync. NoticeOverlay fades its opacity towards 1 when it gets text and towards 0 when the text is
 * cleared, and it hides itself once a fade-out ends.
 */
#include "PelmoraApp/Shell/HeadingRow.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/WindowState.h"

namespace pelmora {

namespace {

// Blends each channel linearly, alpha included, with t clamped to [0,1]; t = 0.5 between black and
// white gives 0.5 grey.
QColor mix(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

QFont countFont() {
  QFont font = Style::micro();
  // The count uses the micro font with 0.8 pixels of extra letter spacing.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  return font;
}

}  // namespace

HeadingRow::HeadingRow(WindowState& root, QWidget* parent) : QWidget(parent), root_(root) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Starts at the end state without animating, so the first layout already matches the current
  // section.
  codesAmount_ = root_.selection() == Section::codes ? 1 : 0;
  connect(&root_, &WindowState::selectionChanged, this, [this] {
    const double target = root_.selection() == Section::codes ? 1.0 : 0.0;
    // Stopping the running animation first makes a quick reselection start from the current
    // in-between value.
    if (animation_) animation_->stop();
    animation_ = Motion::shared().animate(this, Motion::section, codesAmount_, target,
                                          [this](double value) { setCodesAmount(value); });
    sync();
  });
  connect(&root_, &WindowState::filteredChanged, this, &HeadingRow::sync);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
  sync();
}

QString HeadingRow::countText() const {
  if (root_.selection() != Section::codes) return {};
  const auto count = static_cast<long long>(root_.filtered().size());
  // No count of keys that could not be read.
  if (count == 0 && root_.model().accountsState() != AppModel::AccountsState::loaded) return {};
  return count == 1 ? L10n::tr("keys.count.one", count) : L10n::tr("keys.count.other", count);
}

QString HeadingRow::accessibilityLabel() const {
  if (root_.selection() != Section::codes) return L10n::tr("Pelmora");
  const auto count = static_cast<long long>(root_.filtered().size());
  // Unlike countText, this gives the count even before the accounts have loaded.
  return count == 1 ? L10n::tr("keys.accessibility.one", count) : L10n::tr("keys.accessibility.other", count);
}

void HeadingRow::sync() {
  setAccessibleName(accessibilityLabel());
  update();
}

void HeadingRow::setCodesAmount(double amount) {
  // The rounded height is compared before and after, so geometry updates and heightChanged fire
  // only when it actually moves, not on every animation frame.
  const int before = sizeHint().height();
  codesAmount_ = amount;
  if (sizeHint().height() != before) {
    updateGeometry();
    emit heightChanged();
  }
  update();
}

int HeadingRow::fontSize() const {
  // Runs from 13 at amount 0 to 23 at amount 1; amount 0.5 gives lround(18.0) = 18. Values up to
  // 1.2 are kept, so 1.2 gives 25.
  return int(std::lround(kOtherFontSize + (kCodesFontSize - kOtherFontSize) * std::clamp(codesAmount_, 0.0, 1.2)));
}

int HeadingRow::topPadding() const {
  // The same blend applied to the padding: 16 at 0 and 26 at 1, and 0.25 gives 18.5, which lround
  // rounds to 19.
  return int(std::lround(kOtherTopPadding + (kCodesTopPadding - kOtherTopPadding) * std::clamp(codesAmount_, 0.0, 1.2)));
}

QSize HeadingRow::sizeHint() const {
  // The width is only the two side paddings; the height is the top padding plus ascent and
  // descent, rounded up.
  const QFontMetricsF metrics(FontLoader::monospaceFont(fontSize(), QFont::Medium));
  return QSize(2 * kHorizontalPadding, topPadding() + int(std::ceil(metrics.ascent() + metrics.descent())));
}

void HeadingRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const ThemeColors c = Theme::colorsFor(this);
  const QFont font = FontLoader::monospaceFont(fontSize(), QFont::Medium);
  const QFontMetricsF metrics(font);
  // The wordmark, the full stop and the count all share this baseline, so they line up.
  const double baseline = topPadding() + metrics.ascent();
  const QString wordmark = L10n::tr("pelmora");
  p.setFont(font);
  // The wordmark moves from muted towards the text colour as the codes layout takes over.
  p.setPen(mix(c.muted, c.text, codesAmount_));
  p.drawText(QPointF(kHorizontalPadding, baseline), wordmark);
  p.setPen(c.accent);
  // The full stop starts exactly where the wordmark's advance ends and is drawn in the accent
  // colour.
  p.drawText(QPointF(kHorizontalPadding + metrics.horizontalAdvance(wordmark), baseline), L10n::tr("."));

  // The count is also drawn while leaving the codes section, as long as the amount is still above
  // 0, so it can fade out.
  if (root_.selection() != Section::codes && codesAmount_ <= 0) return;
  const long long count = static_cast<long long>(root_.filtered().size());
  if (count == 0 && root_.model().accountsState() != AppModel::AccountsState::loaded) return;
  const QString text = count == 1 ? L10n::tr("keys.count.one", count) : L10n::tr("keys.count.other", count);
  const QFont small = countFont();
  p.setFont(small);
  p.setOpacity(std::clamp(codesAmount_, 0.0, 1.0));
  p.setPen(c.muted);
  const double width = QFontMetricsF(small).horizontalAdvance(text);
  // The count is right-aligned against the right padding.
  p.drawText(QPointF(this->width() - kHorizontalPadding - width, baseline), text);
}

// ---------------------------------------------------------------------------
// NoticeOverlay

NoticeOverlay::NoticeOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(Style::micro());
  hide();
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
}

void NoticeOverlay::setText(const std::optional<QString>& text) {
  const double target = text ? 1.0 : 0.0;
  // New text is sized, placed and raised before the fade-in, so it appears above its siblings in
  // the right spot.
  if (text) {
    text_ = *text;
    place();
    show();
    raise();
  }
  if (animation_) animation_->stop();
  animation_ = Motion::shared().animate(this, Motion::hover, opacity_, target, [this, target](double value) {
    opacity_ = std::clamp(value, 0.0, 1.0);
    // The overlay hides only when a fade-out reaches exactly 0.
    if (value == target && target == 0.0) hide();
    update();
  });
  // If no animation is running after the call and the overlay is already transparent, clearing the
  // text hides it at once.
  if (!text && !animation_ && opacity_ <= 0) hide();
}

QSize NoticeOverlay::sizeHint() const {
  const QFontMetrics metrics(Style::micro());
  // The width is the text plus padding on both sides plus two pixels.
  return QSize(metrics.horizontalAdvance(text_) + 2 * kPadding + 2, Style::noticeHeight());
}

void NoticeOverlay::place() {
  if (!parentWidget()) return;
  const QSize size = sizeHint();
  const QRect area = parentWidget()->rect();
  // right() + 1 and bottom() + 1 are the parent's width and height, so the overlay's edges meet
  // the parent's bottom-right corner.
  setGeometry(area.right() + 1 - size.width(), area.bottom() + 1 - size.height(), size.width(), size.height());
}

void NoticeOverlay::paintEvent(QPaintEvent*) {
  // With empty text nothing is painted, whatever the opacity.
  if (text_.isEmpty()) return;
  QPainter p(this);
  p.setOpacity(opacity_);
  p.setFont(Style::micro());
  p.setPen(Theme::colorsFor(this).accent);
  p.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::AlignRight | Qt::AlignBottom, text_);
}

}  // namespace pelmora
