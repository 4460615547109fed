#include "PelmoraApp/Controls/SheetDialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <vector>

#include "PelmoraApp/Controls/ListScrollArea.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

namespace {

// Brings the modal window that takes the input to the top, together with the
// modal windows it stands on (an alert over the editor sheet: the sheet, then
// the alert), so that no window it blocks can cover it, and hands it the
// keyboard when one of those windows has taken it. Where no window manager
// keeps dialogs over their windows and passes the focus on to them, raising
// or activating the window otherwise lifts it over the alert that waits for
// an answer, or sends the keys to a window that takes none: either way the
// window looks frozen.
void raiseModalWindows() {
  QWindow* top = QGuiApplication::modalWindow();
  std::vector<QWindow*> chain;
  for (QWindow* window = top; window && window->isVisible() && window->modality() != Qt::NonModal;
       window = window->transientParent()) {
    chain.push_back(window);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->raise();
  if (chain.empty()) return;
  const QWindow* focus = QGuiApplication::focusWindow();
  for (QWindow* below = top->transientParent(); focus && below; below = below->transientParent()) {
    if (below == focus) {
      top->requestActivate();
      return;
    }
  }
}

// The sheet's hairline edge, drawn over the content so that content that
// scrolls under the edge never hides it.
class SheetEdge : public QWidget {
 public:
  explicit SheetEdge(QWidget* sheet) : QWidget(sheet) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Theme::colorsFor(this).hairline, 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

}  // namespace

void settleLayout(QWidget* window) {
  // Innermost first: a layout sizes its widget from the widgets inside it. A
  // second round settles what depends on the widths the first one gave out
  // (wrapped text).
  const std::function<void(QWidget*)> settle = [&settle](QWidget* widget) {
    for (QObject* child : widget->children()) {
      auto* inner = qobject_cast<QWidget*>(child);
      if (inner && !inner->isWindow() && !inner->isHidden()) settle(inner);
    }
    if (QLayout* layout = widget->layout()) layout->activate();
  };
  settle(window);
  settle(window);
}

// ---------------------------------------------------------------------------
// KeyboardHandOver

KeyboardHandOver::KeyboardHandOver(QWidget& leaving) {
  QWindow* window = leaving.windowHandle();
  if (window && leaving.isVisible() && QGuiApplication::focusWindow() == window) below_ = window->transientParent();
}

KeyboardHandOver::~KeyboardHandOver() {
  if (!below_ || !below_->isVisible()) return;
  QWindow* next = below_;
  // Another sheet that stands on that window takes it, not the window below it.
  QWindow* top = QGuiApplication::modalWindow();
  for (QWindow* window = top; window; window = window->transientParent()) {
    if (window == below_) {
      if (top->isVisible()) next = top;
      break;
    }
  }
  next->requestActivate();
}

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
  scroll_ = newListScrollArea(this);
  scroll_->setFocusPolicy(Qt::NoFocus);
  page_ = new QWidget;
  page_->setAutoFillBackground(false);
  content_ = new QVBoxLayout(page_);
  content_->setContentsMargins(24, 24, 24, 24);
  content_->setSpacing(22);
  // The page is as large as its content; the sheet follows it (place()).
  content_->setSizeConstraint(QLayout::SetFixedSize);
  scroll_->setWidget(page_);
  page_->installEventFilter(this);
  edge_ = new SheetEdge(this);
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
  p.fillRect(rect(), Theme::colorsFor(this).surface);
}

void SheetDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  scroll_->setGeometry(rect());
  edge_->setGeometry(rect());
  edge_->raise();
}

void setVisibleAsSheet(QDialog& dialog, bool visible, const std::function<void()>& prepare) {
  if (!visible && dialog.isVisible()) {
    const KeyboardHandOver handOver(dialog);
    dialog.QDialog::setVisible(false);
    return;
  }
  if (visible && !dialog.isVisible()) prepare();
  dialog.QDialog::setVisible(visible);
}

void SheetDialog::setVisible(bool visible) {
  setVisibleAsSheet(*this, visible, [this] {
    place();
    standOnTopSheet();
  });
}

void SheetDialog::standOnTopSheet() {
  QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  if (!window || !window->windowHandle()) return;
  create();
  QWindow* base = window->windowHandle();
  // Over another sheet of the same window (an alert while the editor is open)
  // the sheet stands on that one, as a dialog of it would. Side by side on the
  // window, Qt takes the window below both for the one that blocks the other
  // sheet and hands that blocked window the keyboard as soon as the other
  // sheet loses it: without a window manager no key would reach this sheet.
  QWindow* top = QGuiApplication::modalWindow();
  QWindow* below = top;
  while (below && below != base) below = below->transientParent();
  if (!top || top == windowHandle() || below != base || !top->isVisible()) top = base;
  windowHandle()->setTransientParent(top);
  disconnect(standing_);
  disconnect(standingHidden_);
  if (top != base) {
    // Should that sheet go first (closed, or gone for good), this one stands on
    // the window. A sheet that is closed is only hidden and kept for next time
    // (the delete confirmation, which asks for the password before it closes):
    // standing on it, this one would hand the keyboard to a hidden window when
    // it closes in turn, and so to none.
    QPointer<QWindow> fallback(base);
    const auto standOnWindow = [this, fallback] {
      if (windowHandle() && fallback) windowHandle()->setTransientParent(fallback);
    };
    standing_ = connect(top, &QObject::destroyed, this, standOnWindow);
    standingHidden_ = connect(top, &QWindow::visibleChanged, this, [standOnWindow](bool visible) {
      if (!visible) standOnWindow();
    });
  }
}

void SheetDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // No button holds the focus at first, so no key answers before the user chooses.
  setFocus(Qt::OtherFocusReason);
}

void SheetDialog::place() {
  if (!isVisible()) settleLayout(this);
  const QSize content = page_->size();
  QWidget* window = parentWidget();
  if (!window) {
    setFixedSize(content);
    return;
  }
  const QRect frame = window->geometry();
  // A short window (the tray panel with few codes) would leave the sheet
  // hanging past its bottom edge: the sheet rises as far as needed to end
  // with it, but never above the window's top; content taller than the whole
  // window scrolls, with the scroll bar beside it.
  const int top = std::clamp(frame.height() - content.height(), 0, kTopOffset);
  const int height = std::min(content.height(), frame.height() - top);
  const int bar = height < content.height() ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  setFixedSize(content.width() + bar, height);
  move(frame.x() + (frame.width() - width()) / 2, frame.y() + top);
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
  // The content grew or shrank (a section opened or closed).
  if (watched == page_ && event->type() == QEvent::Resize && isVisible()) place();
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
