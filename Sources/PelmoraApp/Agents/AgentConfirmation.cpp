/*
 * Provides a frameless, window-modal dialog that asks for confirmation of a destructive step, with
 * a cancel button and an action button painted as capsules. Clicking the action emits confirmed
 * and then accepts; cancel rejects. The dialog watches its parent window and places itself,
 * centred horizontally and a fixed offset below the window's top, whenever it is shown or the
 * window moves or resizes. It repaints with new colours whenever the theme changes.
 */
#include "PelmoraApp/Agents/AgentConfirmation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

ConfirmationButton::ConfirmationButton(const QString& text, bool destructive, QWidget* parent)
    : QPushButton(text, parent), destructive_(destructive) {
  setFont(Style::smallMono());
  // WA_Hover delivers the hover events that make enter and leave repaint the highlight.
  setAttribute(Qt::WA_Hover);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
}

QSize ConfirmationButton::sizeHint() const {
  const QFontMetrics metrics(Style::smallMono());
  // Text width plus 14 pixels on each side, at a fixed height of 28 pixels.
  return QSize(metrics.horizontalAdvance(text()) + 28, 28);
}

void ConfirmationButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  update();
}

void ConfirmationButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  update();
}

void ConfirmationButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeColors c = Theme::colorsFor(this);
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Highlighted while pressed, or while hovered and enabled.
  const bool hot = isDown() || (underMouse() && isEnabled());
  p.setBrush(hot ? c.hairline : QColor(Qt::transparent));
  p.setPen(QPen(hasFocus() ? c.accent : c.hairline, 1));
  // A corner radius of half the height makes both ends round; the half-pixel inset keeps the
  // 1-pixel outline crisp.
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  p.setFont(Style::smallMono());
  // The destructive button's text is drawn in the accent colour.
  p.setPen(destructive_ ? c.accent : c.text);
  p.drawText(rect(), Qt::AlignCenter, text());
}

AgentConfirmation::AgentConfirmation(const QString& title, const QString& action, QWidget* window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("pelmora-agent-confirmation"));
  setWindowModality(Qt::WindowModal);
  // Not deleted on close, so the object outlives its closing.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* content = new QVBoxLayout(this);
  content->setContentsMargins(24, 24, 24, 24);
  content->setSpacing(18);
  // SetFixedSize sizes the dialog to its content, with the title wrapped at kTextWidth.
  content->setSizeConstraint(QLayout::SetFixedSize);

  title_ = new QLabel(L10n::tr(title), this);
  // Plain text, so the title is never read as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setFont(FontLoader::monospaceFont(13, QFont::Medium));
  title_->setFixedWidth(kTextWidth);
  content->addWidget(title_);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  cancel_ = new ConfirmationButton(L10n::tr("Annuleer"), false, this);
  action_ = new ConfirmationButton(L10n::tr(action), true, this);
  // Return cancels: the destructive step always takes a deliberate click (or Tab and Space).
  cancel_->setAutoDefault(true);
  cancel_->setDefault(true);
  action_->setAutoDefault(false);
  action_->setDefault(false);
  // Tab focus only, so a click does not focus the action button.
  action_->setFocusPolicy(Qt::TabFocus);
  row->addWidget(cancel_);
  row->addWidget(action_);
  content->addLayout(row);

  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(action_, &QAbstractButton::clicked, this, [this] {
    // confirmed is emitted before accept, so its listeners run while the dialog is still open.
    emit confirmed();
    accept();
  });
  // The filter lets the dialog follow the parent window when it moves or resizes.
  if (window) window->installEventFilter(this);
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] {
    setPalette(Theme::palette(Theme::schemeFor(this)));
    update();
  });
  setPalette(Theme::palette(Theme::schemeFor(this)));
}

QString AgentConfirmation::title() const { return title_->text(); }

void AgentConfirmation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeColors c = Theme::colorsFor(this);
  p.fillRect(rect(), c.surface);
  p.setPen(QPen(c.hairline, 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void AgentConfirmation::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  place();
}

void AgentConfirmation::place() {
  // Without a parent, the dialog stays where Qt placed it.
  QWidget* window = parentWidget();
  if (!window) return;
  // adjustSize runs first so width() is current for centring: a window at x 100 and 800 wide with
  // a dialog 360 wide gives x = 320.
  adjustSize();
  const QRect frame = window->geometry();
  move(frame.x() + (frame.width() - width()) / 2, frame.y() + kTopOffset);
}

bool AgentConfirmation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    place();
  }
  // The event is always passed on; the filter never consumes it.
  return QDialog::eventFilter(watched, event);
}

}  // namespace pelmora
