/*
 * Builds the read-only card of one audit event and the pop-up window that carries it. The card
 * lays its texts out in a fixed-width column once, at construction, and keeps each shown string in
 * members so it can be read back. The pop-over creates the card, surrounds it with transparent
 * margins for a drop shadow when translucency is available, places it beside the anchor in popUp,
 * and rebuilds it in place when refresh finds a changed key label. A press outside closes the
 * pop-over and is posted again to the window beneath, and every hide emits closed.
 */
#include "PelmoraApp/Agents/AuditEventCard.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AgentRules.h"
#include "PelmoraApp/Controls/AppScrollBar.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

using AuditPresentation::Kind;

namespace {

// Shared by build and shadowMargins: the blur is twice kShadowRadius, and the margins give
// kShadowRadius + 2 points on each side plus the downward offset at the bottom, e.g. 18 on the
// left, top and right and 26 below.
constexpr double kShadowRadius = 16;
constexpr double kShadowOffsetY = 8;
constexpr double kShadowOpacity = 0.18;

QString cleaned(const std::string& label) {
  // Account labels from the log go through SafeDisplay with displayLimit before they are shown or
  // stored in sectionTexts_.
  return SafeDisplay::text(QString::fromStdString(label), AgentRules::displayLimit);
}

}  // namespace

AuditEventCard::AuditEventCard(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts,
                               QWidget* parent)
    : QWidget(parent), kind_(AuditPresentation::kind(event)) {
  // The fixed width is what cardHeight passes to the layout, so the height it reports matches the
  // card as drawn.
  setFixedWidth(kWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(kSpacing);

  title_ = L10n::tr(QString::fromUtf8(AuditPresentation::eventDescription(event)));
  stack->addWidget(new WrappedText(title_, FontLoader::monospaceFont(16, QFont::Medium), TextColor::primary, this));
  time_ = L10n::dateTime(event.timestamp);
  stack->addWidget(AgentParts::text(time_, Style::micro(), TextColor::muted, this));

  // Both lambdas capture by reference and run only inside the constructor; each card calls
  // addCaption at most once, so caption_ holds its one caption.
  auto addCaption = [&](const QString& text) {
    caption_ = text;
    stack->addWidget(AgentParts::padded(AgentParts::text(text, Style::micro(), TextColor::muted, this), 3, 0, this));
  };
  auto addText = [&](const QString& text, const QFont& font, TextColor color) {
    sectionTexts_ << text;
    stack->addWidget(new WrappedText(text, font, color, this));
  };

  // Only accountsListing and code events get a section; a plain event shows its title and time
  // only, leaving caption_ and sectionTexts_ empty.
  if (kind_ == Kind::accountsListing) {
    addCaption(L10n::tr("audit.accounts.viewed"));
    // Three cases: no recorded list gives a muted sentence, an empty recorded list gives a primary
    // one, and only a list with accounts builds the scrolling area.
    if (!event.accounts) {
      addText(L10n::tr("audit.accounts.legacy"), Style::smallMono(), TextColor::muted);
    } else if (event.accounts->empty()) {
      addText(L10n::tr("audit.accounts.empty"), Style::smallMono(), TextColor::primary);
    } else {
      accountList_ = new QScrollArea(this);
      accountList_->setFrameShape(QFrame::NoFrame);
      accountList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      accountList_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // setVerticalScrollBar makes the scroll area the owner of the new AppScrollBar, so it needs
      // no parent here.
      accountList_->setVerticalScrollBar(new AppScrollBar);
      accountList_->setWidgetResizable(true);
      accountList_->setAutoFillBackground(false);
      accountList_->viewport()->setAutoFillBackground(false);
      // The height comes from the count alone, e.g. 3 accounts give 72 points and 12 accounts hit
      // the 220-point cap. That fixes the card's height before layout, and anything taller
      // scrolls.
      accountList_->setFixedHeight(int(std::lround(AuditPresentation::accountListHeight(event.accounts->size()))));
      auto* rows = new QWidget(accountList_);
      rows->setAutoFillBackground(false);
      auto* rowsLayout = new QVBoxLayout(rows);
      rowsLayout->setContentsMargins(0, 0, 0, 0);
      rowsLayout->setSpacing(9);
      for (const auto& account : *event.accounts) {
        const QString label = cleaned(account.label);
        sectionTexts_ << label;
        rowsLayout->addWidget(new WrappedText(label, Style::smallMono(), TextColor::primary, rows));
      }
      // The stretch keeps the rows at the top when they need less height than the area's fixed
      // height.
      rowsLayout->addStretch(1);
      // With setWidgetResizable on, the rows take the viewport's width, so each WrappedText wraps
      // at it rather than drawing past it.
      accountList_->setWidget(rows);
      stack->addWidget(accountList_);
    }
  } else if (kind_ == Kind::code) {
    addCaption(L10n::tr("SLEUTEL"));
    // The label is kept on the card so refresh can compare it with a fresh lookup and rebuild only
    // when it differs.
    keyLabel_ = AuditPresentation::keyLabel(event, accounts);
    if (keyLabel_) {
      addText(cleaned(*keyLabel_), Style::smallMono(), TextColor::primary);
    } else if (event.accountID) {
      // The account is gone and the event recorded no label: its identifier, to copy.
      const QString identifier = QString::fromStdString(event.accountID->uuidString());
      // The identifier counts as a section text, but keyLabel_ stays empty, so a later lookup that
      // finds a label makes refresh rebuild the card.
      sectionTexts_ << identifier;
      stack->addWidget(new SelectableText(identifier, Style::micro(), TextColor::muted, this));
    } else {
      addText(L10n::tr("audit.key.unknown"), Style::smallMono(), TextColor::muted);
    }
  }
  // Sizing here, not only when the card is shown, lets the pop-over read card_->width() and
  // height() right after construction.
  resize(kWidth, cardHeight());
}

int AuditEventCard::cardHeight() const { return layout()->totalHeightForWidth(kWidth); }

void AuditEventCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeColors c = Theme::colorsFor(this);
  // The half-pixel inset puts the 1-pixel border on whole pixels and keeps it inside the widget,
  // where it is not clipped.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Theme::withOpacity(c.muted, kBorderOpacity), 1));
  p.setBrush(c.surface);
  p.drawRoundedRect(shape, kRadius, kRadius);
}

// ---------------------------------------------------------------------------
// AuditEventPopover

AuditEventPopover::AuditEventPopover(const vostrand::AuditEvent& event,
                                     const std::vector<vostrand::OTPAccount>& accounts, QWidget* anchor)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      anchor_(anchor),
      eventID_(event.id),
      translucent_(PopupPanel::translucencyAvailable()) {
  // Closing only hides the pop-over; whoever holds it decides when it is deleted and can reuse it
  // through refresh and popUp.
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (anchor) {
    // As a top-level window the pop-over does not share the page's palette, so it copies the
    // anchor's fixed scheme and palette.
    if (auto fixed = Theme::schemeOverride(anchor)) Theme::setSchemeOverride(this, fixed);
    setPalette(Theme::palette(Theme::schemeFor(anchor)));
  }
  // Without translucency the window paints its own background and shadowMargins is zero, so the
  // card fills the window exactly.
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    setAutoFillBackground(true);
  }
  build(event, accounts);
}

QMargins AuditEventPopover::shadowMargins() const {
  if (!translucent_) return {};
  const int side = int(kShadowRadius) + 2;
  return QMargins(side, side, side, side + int(kShadowOffsetY));
}

void AuditEventPopover::build(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts) {
  // The old card is retired, not deleted at once, so it leaves the window now and is destroyed
  // later.
  if (card_) AgentParts::retire(card_);
  card_ = new AuditEventCard(event, accounts, this);
  if (translucent_) {
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(kShadowRadius * 2);
    shadow->setOffset(0, kShadowOffsetY);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, float(kShadowOpacity)));
    card_->setGraphicsEffect(shadow);
  }
  const QMargins margins = shadowMargins();
  // The card sits inside the margins, and the window grows by them on each side so the shadow has
  // room to be drawn.
  card_->move(margins.left(), margins.top());
  card_->show();
  resize(card_->width() + margins.left() + margins.right(), card_->height() + margins.top() + margins.bottom());
}

void AuditEventPopover::refresh(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts) {
  // Only a code event without a recorded label reads the model's accounts.
  if (card_ && card_->kind() == Kind::code && AuditPresentation::keyLabel(event, accounts) != card_->keyLabel()) {
    // build resizes the window, so the top-left corner is put back to keep the pop-over where it
    // was.
    const QPoint corner = pos();
    build(event, accounts);
    move(corner);
  }
}

void AuditEventPopover::popUp() {
  const QMargins margins = shadowMargins();
  const QSize cardSize = card_->size();
  QPoint topLeft;
  if (anchor_) {
    const QRect anchorRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    // On the leading side of the button, centred on it.
    int x = anchorRect.left() - kGap - cardSize.width();
    int y = anchorRect.center().y() - cardSize.height() / 2;
    if (QScreen* screen = anchor_->screen()) {
      const QRect available = screen->availableGeometry();
      // Each coordinate is kept on the available screen area; the std::max keeps the upper bound
      // from falling below the lower one for a card larger than the area. For example, on an area
      // from 0 to 1919, a 300-point card gets x between 0 and 1620.
      x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - cardSize.width()));
      y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - cardSize.height()));
    }
    topLeft = QPoint(x, y);
  }
  // Moving back by the shadow margins puts the card itself, not the shadow, at topLeft; without an
  // anchor topLeft stays at (0, 0).
  move(topLeft - QPoint(margins.left(), margins.top()));
  if (anchor_ && anchor_->window()->windowHandle()) {
    // create() gives the pop-over its native window now, so it can be made transient for the
    // anchor's window before it is shown.
    create();
    if (QWindow* handle = windowHandle()) handle->setTransientParent(anchor_->window()->windowHandle());
  }
  show();
  // Focus moves to the pop-over so key presses such as Escape reach it instead of the page below.
  setFocus(Qt::PopupFocusReason);
}

void AuditEventPopover::mousePressEvent(QMouseEvent* event) {
  // A click outside closes the pop-over and goes on to what it hit (another
  // row's button opens that row's detail), except on this row's own button,
  // which would otherwise open the same detail again at once. The press is
  // passed on here rather than by the platform, which does not do it on X11
  // (the pop-over holds the pointer, so the press never reached the window
  // below): posted to the window under the pointer, it reaches the widget
  // there as its own press, and the release that follows completes the click.
  setAttribute(Qt::WA_NoMouseReplay);
  // Both positions are read before the base handler runs, since that handler can close the
  // pop-over on a press outside it.
  const QPoint global = event->globalPosition().toPoint();
  const bool outside = !rect().contains(event->position().toPoint());
  const bool onAnchor = anchor_ && QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()).contains(global);
  QWidget::mousePressEvent(event);
  // The press goes on only when it was outside, not on the anchor, and the base handler has
  // already hidden the pop-over; any other press ends here.
  if (!outside || onAnchor || event->type() != QEvent::MouseButtonPress || isVisible()) return;
  // The pop-over is already hidden here, so widgetAt finds the widget beneath it rather than the
  // pop-over.
  QWidget* target = QApplication::widgetAt(global);
  QWindow* window = target ? target->window()->windowHandle() : nullptr;
  if (!window) return;
  const QPointF local = window->mapFromGlobal(event->globalPosition());
  // The copy is posted, not sent, so it is handled after this press has finished. The event queue
  // takes ownership of it and deletes it.
  auto* press = new QMouseEvent(QEvent::MouseButtonPress, local, local, event->globalPosition(), event->button(),
                                event->buttons(), event->modifiers(), event->pointingDevice());
  press->setTimestamp(event->timestamp());
  QCoreApplication::postEvent(window, press);
}

void AuditEventPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // closed goes out on each hide, whatever caused it, so the owner learns of every close in one
  // place.
  emit closed();
}

}  // namespace pelmora
