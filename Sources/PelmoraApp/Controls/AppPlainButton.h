#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QPainterPath>

#include "PelmoraApp/Look/ColorScheme.h"
#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

// The base of the application's own controls: a button in the plain style
// (no bezel, no background) that draws itself. It takes focus with Tab and
// is pressed with Space like any button, and does nothing else with keys.
// While disabled it takes no clicks. Subclasses say what they are to
// accessibility through the virtual accessible*() members.
class AppPlainButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit AppPlainButton(QWidget* parent = nullptr);

  // The scheme and colours in effect for this control.
  ColorScheme scheme() const { return Theme::schemeFor(this); }
  ThemeColors colors() const { return Theme::colorsFor(this); }
  // Reduce Motion, as the whole application sees it.
  static bool reduceMotion();

  // What accessibility sees.
  virtual QAccessible::Role accessibleRoleForControl() const { return QAccessible::Button; }
  virtual QString accessibleLabel() const { return accessibleName().isEmpty() ? text() : accessibleName(); }
  virtual QString accessibleValue() const { return {}; }
  virtual void addAccessibleState(QAccessible::State& state) const { (void)state; }

 protected:
  // The area that takes clicks, in widget coordinates (the whole rectangle
  // unless a subclass narrows it).
  virtual QPainterPath hitShape() const;
  // Draws the control; the base class calls it from paintEvent.
  virtual void paintControl(QPainter& painter) = 0;

  bool hitButton(const QPoint& pos) const override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool keyboardFocus_ = false;
};

}  // namespace pelmora
