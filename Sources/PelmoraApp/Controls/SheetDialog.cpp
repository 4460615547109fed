#include "PelmoraApp/Controls/SheetDialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

namespace {

// Brings the modal window that takes the input to the top, together with the
// modal windows it stands on (an alert over the editor sheet: the sheet, then
// the alert), so that no window it blocks can cover it. Where no window
// manager keeps dialogs over their windows, raising a window otherwise lifts
// it over the alert that is waiting for an answer, and the window looks frozen.
void raiseModalWindows() {
  std::vector<QWindow*> chain;
  for (QWindow* window = QGuiApplication::modalWindow(); window && window->isVisible() &&
                                                         window->modality() != Qt::NonModal;
       window = window->transientParent()) {
    chain.push_back(window);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->raise();
}

}  // namespace

// ---------------------------------------------------------------------------
// SheetButton

SheetButton::SheetButton(const QString& text, bool destructive, QWidget* parent)
    : QPushButton(text, parent), destructive_(destructive) {
  setFont(Style::smallMono());
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
}

QSize SheetButton::sizeHint() const {
  const QFontMetrics metrics(Style::smallMono());
  return QSize(metrics.horizontalAdvance(text()) + 28, 28);
}

void SheetButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  update();
}

void SheetButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  update();
}

void SheetButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.45);  // dimmed as the other buttons are while they take no click
  const ThemeColors c = Theme::colorsFor(this);
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool hot = isDown() || (underMouse() && isEnabled());
  p.setBrush(hot ? c.hairline : QColor(Qt::transparent));
  p.setPen(QPen(hasFocus() ? c.accent : c.hairline, 1));
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  p.setFont(Style::smallMono());
  p.setPen(destructive_ ? c.accent : c.text);
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------
// SheetDialog

SheetDialog::SheetDialog(QWidget* window) : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setSizeGripEnabled(false);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(24, 24, 24, 24);
  content_->setSpacing(22);
  content_->setSizeConstraint(QLayout::SetFixedSize);
  if (window) window->installEventFilter(this);
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] {
    setPalette(Theme::palette(Theme::schemeFor(this)));
    update();
  });
  setPalette(Theme::palette(Theme::schemeFor(this)));
}

void SheetDialog::dismiss() {
  if (isVisible()) done(QDialog::Accepted);
}

void SheetDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeColors c = Theme::colorsFor(this);
  p.fillRect(rect(), c.surface);
  p.setPen(QPen(c.hairline, 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void SheetDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  place();
  // No button holds the focus at first, so no key answers before the user chooses.
  setFocus(Qt::OtherFocusReason);
}

void SheetDialog::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  adjustSize();
  const QRect frame = window->geometry();
  // A short window (the tray panel with few codes) would leave the sheet
  // hanging past its bottom edge: the sheet rises as far as needed to end
  // with it, but never above the window's top.
  const int top = std::clamp(frame.height() - height(), 0, kTopOffset);
  move(frame.x() + (frame.width() - width()) / 2, frame.y() + top);
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && isVisible()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize: place(); break;
      case QEvent::ZOrderChange:
      case QEvent::WindowActivate: {
        // The window came forward (an approval reveals it): the sheet stays on
        // top of it, also where no window manager keeps dialogs above their
        // window, and below any alert shown from it or over it.
        QPointer<SheetDialog> self(this);
        QTimer::singleShot(0, this, [self] {
          if (!self || !self->isVisible()) return;
          self->raise();
          raiseModalWindows();
        });
        break;
      }
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// DestructiveConfirmation

DestructiveConfirmation::DestructiveConfirmation(QWidget* window) : SheetDialog(window) {
  content_->setSpacing(18);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setTextInteractionFlags(Qt::NoTextInteraction);
  title_->setFont(FontLoader::monospaceFont(13, QFont::Medium));
  title_->setFixedWidth(300);
  content_->addWidget(title_);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  cancel_ = new SheetButton(QString(), false, this);
  destructive_ = new SheetButton(QString(), true, this);
  cancel_->setAutoDefault(true);
  cancel_->setDefault(true);
  destructive_->setAutoDefault(false);
  destructive_->setDefault(false);
  destructive_->setFocusPolicy(Qt::TabFocus);
  row->addWidget(cancel_);
  row->addWidget(destructive_);
  content_->addLayout(row);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(destructive_, &QAbstractButton::clicked, this, &DestructiveConfirmation::confirmed);
}

QString DestructiveConfirmation::title() const { return title_->text(); }

void DestructiveConfirmation::setTexts(const QString& title, const QString& cancel, const QString& destructive) {
  title_->setText(title);
  cancel_->setText(cancel);
  destructive_->setText(destructive);
  if (isVisible()) place();
}

}  // namespace pelmora
