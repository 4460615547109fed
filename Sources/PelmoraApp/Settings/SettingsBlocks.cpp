/*
 * Small factories for the parts of the settings pages, buttons and texts whose wording comes from
 * a translation key, together with SettingsColumn and SettingsMenuRow. SettingsColumn is a
 * vertical layout with no margins and no spacing that the section pages fill with add(),
 * addSpacing() and addHeader(). SettingsMenuRow is a button with a title on the left and a detail
 * on the right. The hovered row is stored on SettingsPage by its title key, so when one row takes
 * the hover, every row eases its highlight toward being lit or unlit through Motion.
 */
#include "PelmoraApp/Settings/SettingsBlocks.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/SettingsPage.h"

namespace pelmora {

namespace {

// Converts the UTF-8 key and translates it; callers capture only the pointer, so the key must
// outlive the widget, which string literals do.
QString lookUp(const char* key) { return L10n::tr(QString::fromUtf8(key)); }

}  // namespace

// ---------------------------------------------------------------------------

namespace SettingsBlocks {

QFont mono(int pixelSize, QFont::Weight weight) { return FontLoader::monospaceFont(pixelSize, weight); }

LiveButton* action(const char* key, std::function<void()> action, QWidget* parent, TextColor color) {
  // The key is looked up each time the text is produced, not once here.
  auto* button = new LiveButton([key] { return lookUp(key); }, Style::smallMono(), color, parent);
  // The callback is moved into the click connection; the button is the connection's context, so it
  // ends with the button, and an empty function does nothing.
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

LiveButton* backButton(const char* key, std::function<void()> back, QWidget* parent) {
  // The same as action() with the default colour.
  return action(key, std::move(back), parent);
}

LiveText* title(const char* key, QWidget* parent) {
  return new LiveText([key] { return lookUp(key); }, mono(25), TextColor::primary, parent);
}

LiveText* sectionHeading(const char* key, QWidget* parent) {
  auto* heading = new LiveText([key] { return lookUp(key); }, Style::micro(), TextColor::muted, parent);
  heading->setLetterSpacing(0.8);
  return heading;
}

LiveText* caption(const char* key, QWidget* parent) {
  auto* text = new LiveText([key] { return lookUp(key); }, Style::micro(), TextColor::muted, parent);
  text->setWordWrap(true);
  return text;
}

QWidget* rule(QWidget* parent) { return new Hairline(parent); }

}  // namespace SettingsBlocks

// ---------------------------------------------------------------------------

SettingsColumn::SettingsColumn(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // Not top-aligned: a top-aligned layout takes its one-line size hint as its
  // height and squeezes its gaps when a text wraps; the settings frame gives
  // the page the height its lines need, so the layout fills it.
}

void SettingsColumn::addHeader(const char* backKey, std::function<void()> back, const char* titleKey,
                               int spaceBelowTitle) {
  back_ = SettingsBlocks::backButton(backKey, std::move(back), this);
  add(back_, false);
  addSpacing(20);
  title_ = SettingsBlocks::title(titleKey, this);
  add(title_);
  addSpacing(spaceBelowTitle);
}

// Full-width widgets stretch across the column; the rest keep their hinted width, aligned left.
void SettingsColumn::add(QWidget* widget, bool fullWidth) {
  if (fullWidth) {
    column_->addWidget(widget);
  } else {
    column_->addWidget(widget, 0, Qt::AlignLeft);
  }
}

// ---------------------------------------------------------------------------

SettingsMenuRow::SettingsMenuRow(SettingsPage& page, const char* titleKey, std::function<QString()> detail,
                                 std::function<void()> action, QWidget* parent)
    : AppPlainButton(parent), page_(page), titleKey_(QString::fromUtf8(titleKey)), detail_(std::move(detail)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  // Hover state lives on the page, and each row follows it by comparing the page's hovered key
  // with its own.
  connect(&page_, &SettingsPage::hoveredMenuRowChanged, this, &SettingsMenuRow::followHover);
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    updateGeometry();
    update();
  });
  // Starts fully lit, with no animation, when the page already hovers this row's key.
  hoverAmount_ = page_.hoveredMenuRow() == titleKey_ ? 1 : 0;
}

QString SettingsMenuRow::titleText() const { return L10n::tr(titleKey_); }

// The text from detail_ is translated as a key; with no function the detail is empty.
QString SettingsMenuRow::detailText() const { return detail_ ? L10n::tr(detail_()) : QString(); }

QSize SettingsMenuRow::sizeHint() const {
  const QFontMetricsF title(SettingsBlocks::mono(14, QFont::Medium));
  const QFontMetricsF detail(Style::micro());
  // Title, spacing, minimum gap, spacing and detail laid side by side; the height is the taller
  // font plus padding above and below.
  const double width = title.horizontalAdvance(titleText()) + kSpacing + kMinimumSpace + kSpacing +
                       detail.horizontalAdvance(detailText());
  const double height = std::max(title.height(), detail.height()) + 2 * kVerticalPadding;
  return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// Zero minimum width lets the row shrink, since paintControl elides the title and the detail to
// fit.
QSize SettingsMenuRow::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void SettingsMenuRow::followHover() {
  // Any running animation stops first; if the amount is already at the target, nothing more
  // happens, and otherwise the new animation starts from the current amount, so a reversal midway
  // continues from where it stopped.
  const double target = page_.hoveredMenuRow() == titleKey_ ? 1.0 : 0.0;
  if (hoverAnimation_) hoverAnimation_->stop();
  if (target == hoverAmount_) return;
  hoverAnimation_ = Motion::shared().animate(this, Motion::hover, hoverAmount_, target, [this](double value) {
    hoverAmount_ = value;
    update();
  });
}

void SettingsMenuRow::enterEvent(QEnterEvent* event) {
  AppPlainButton::enterEvent(event);
  page_.setHoveredMenuRow(titleKey_);
}

void SettingsMenuRow::leaveEvent(QEvent* event) {
  AppPlainButton::leaveEvent(event);
  // Clears only if this row still holds the hover, so a leave arriving after another row has taken
  // it does not wipe that row's highlight.
  if (page_.hoveredMenuRow() == titleKey_) page_.setHoveredMenuRow(std::nullopt);
}

void SettingsMenuRow::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  const QRectF area(rect());
  if (hoverAmount_ > 0) {
    painter.setPen(Qt::NoPen);
    // The fill opacity scales with the hover amount, clamped to 0 to 1, so the highlight fades in
    // and out with the animation.
    painter.setBrush(Theme::withOpacity(c.accent, kHoverOpacity * std::clamp(hoverAmount_, 0.0, 1.0)));
    painter.drawRoundedRect(area, kCornerRadius, kCornerRadius);
  }
  const QFont titleFont = SettingsBlocks::mono(14, QFont::Medium);
  const QFontMetricsF titleMetrics(titleFont);
  const QFontMetricsF detailMetrics(Style::micro());
  // The detail keeps its whole text when it can; the title gives way first.
  const double detailWidth =
      std::min(detailMetrics.horizontalAdvance(detailText()), std::max(0.0, width() * 0.6));
  const double titleWidth = std::max(0.0, width() - detailWidth - kSpacing - kMinimumSpace - kSpacing);
  painter.setFont(titleFont);
  painter.setPen(c.text);
  painter.drawText(QRectF(0, 0, titleWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   titleMetrics.elidedText(titleText(), Qt::ElideRight, titleWidth));
  painter.setFont(Style::micro());
  painter.setPen(c.muted);
  painter.drawText(QRectF(width() - detailWidth, 0, detailWidth, height()),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   detailMetrics.elidedText(detailText(), Qt::ElideRight, detailWidth));
  // A one-pixel hairline along the bottom edge separates the rows.
  painter.fillRect(QRectF(0, height() - 1, width(), 1), c.hairline);
}

}  // namespace pelmora
