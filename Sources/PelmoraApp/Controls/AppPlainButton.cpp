/*
 * Gives the application's self-drawn buttons a common base: theme colour changes trigger a
 * repaint, clicks are limited to a shape that subclasses may override, and a focus ring is painted
 * only when focus arrived by Tab or Backtab. Accessibility goes through a process-wide factory
 * that wraps each AppPlainButton. The wrapper asks the control for its role, name, value and extra
 * state through the virtual accessible*() members. It also offers a press or toggle action that
 * calls click() while the control is enabled.
 */
#include "PelmoraApp/Controls/AppPlainButton.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>

#include "PelmoraApp/Look/Motion.h"

namespace pelmora {

namespace {

// Presents every control by what the control says it is, not as the generic
// push button Qt would guess from its base class.
class ControlAccessible : public QAccessibleWidget {
 public:
  // The role is passed to QAccessibleWidget when the interface is created, so
  // accessibleRoleForControl() should give a fixed answer for a control.
  explicit ControlAccessible(AppPlainButton* control)
      : QAccessibleWidget(control, control->accessibleRoleForControl()) {}

  // The cast holds because controlFactory builds this wrapper only for objects that qobject_cast
  // has confirmed are AppPlainButton.
  AppPlainButton* control() const { return static_cast<AppPlainButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name: return control()->accessibleLabel();
      case QAccessible::Value: return control()->accessibleValue();
      default: return QAccessibleWidget::text(t);
    }
  }

  // Starts from Qt's own state (focus, disabled and so on) and lets the subclass add flags such as
  // selected or expanded.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    control()->addAccessibleState(s);
    return s;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (control()->isEnabled()) {
      // Check box roles offer the toggle action and all others offer press. Both end in click(),
      // so a subclass whose click toggles needs nothing more.
      names.prepend(role() == QAccessible::CheckBox ? toggleAction() : pressAction());
    }
    return names;
  }

  void doAction(const QString& name) override {
    // Matches the disabled button refusing clicks, so an assistive tool cannot press what the
    // pointer cannot.
    if (!control()->isEnabled()) return;
    if (name == pressAction() || name == toggleAction()) {
      control()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// Returning null for other objects leaves them to the other installed factories and to Qt's
// defaults.
QAccessibleInterface* controlFactory(const QString&, QObject* object) {
  if (auto* control = qobject_cast<AppPlainButton*>(object)) return new ControlAccessible(control);
  return nullptr;
}

}  // namespace

AppPlainButton::AppPlainButton(QWidget* parent) : QAbstractButton(parent) {
  // A function-local static runs its initializer once per process, so the factory is registered by
  // the first button only.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&controlFactory);
    return true;
  }();
  (void)factoryInstalled;
  // Tab focus only: a click does not take focus, so clicking never shows the ring.
  setFocusPolicy(Qt::TabFocus);
  // Without this attribute Qt sends no hover events, and subclasses could not draw a hover look.
  setAttribute(Qt::WA_Hover);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
}

bool AppPlainButton::reduceMotion() { return Motion::shared().reduceMotion(); }

QPainterPath AppPlainButton::hitShape() const {
  QPainterPath path;
  path.addRect(QRectF(rect()));
  return path;
}

// Tests the pixel's centre: a press on pixel (0, 0) checks (0.5, 0.5). A rounded hitShape
// therefore takes exactly the pixels it covers.
bool AppPlainButton::hitButton(const QPoint& pos) const { return hitShape().contains(QPointF(pos) + QPointF(0.5, 0.5)); }

void AppPlainButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Saving and restoring around the subclass keeps any pen, opacity or transform left by
  // paintControl off the focus ring.
  painter.save();
  paintControl(painter);
  painter.restore();
  if (keyboardFocus_ && hasFocus()) {
    // A ring around the clickable shape, only after Tab brought focus here.
    QColor ring = colors().accent;
    ring.setAlphaF(0.55f);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(hitShape());
  }
}

void AppPlainButton::focusInEvent(QFocusEvent* event) {
  // Focus given by a click or by code leaves keyboardFocus_ false, so no ring is drawn.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
  update();
}

void AppPlainButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
  update();
}

}  // namespace pelmora
