#pragma once

#include <QPointer>
#include <QString>
#include <QVariantAnimation>

#include "PelmoraApp/Controls/AppBinding.h"
#include "PelmoraApp/Controls/AppPlainButton.h"

namespace pelmora {

// The switch: a capsule track with a round knob, optionally after its label.
struct AppSwitchStyle {
  bool showsLabel = true;
};

// The checkbox: a small rounded square that fills with the accent and shows a
// check mark, followed by its label.
struct AppCheckboxStyle {};

// An on/off toggle drawn in one of the two styles over a Boolean binding.
// A click (or Space) flips the bound value; the change is animated with the
// hover curve unless Reduce Motion is on. Disabled, it is drawn at opacity
// 0.45 and takes no clicks. Accessibility sees a check box with its label.
class AppToggle : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr double kTrackWidth = 38;
  static constexpr double kTrackHeight = 22;
  static constexpr double kKnobSize = 16;
  static constexpr double kKnobInset = 3;
  static constexpr double kSwitchMinHeight = 26;
  static constexpr double kBoxSize = 17;
  static constexpr double kBoxRadius = 4;
  static constexpr double kCheckboxMinHeight = 25;
  static constexpr double kDisabledOpacity = 0.45;

  // `label` is shown as it is (plain text); the page translates it.
  AppToggle(const QString& label, Binding<bool> isOn, AppSwitchStyle style, QWidget* parent = nullptr);
  AppToggle(const QString& label, Binding<bool> isOn, AppCheckboxStyle style, QWidget* parent = nullptr);

  bool isOn() const { return binding_.get ? binding_.get() : false; }
  QString label() const { return label_; }
  void setLabel(const QString& label);
  bool isSwitch() const { return switch_; }
  bool showsLabel() const { return showsLabel_; }

  // Where the parts are drawn, in widget coordinates.
  QRectF trackRect() const;
  QRectF knobRect() const;
  QRectF boxRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRoleForControl() const override { return QAccessible::CheckBox; }
  QString accessibleLabel() const override { return label_; }
  void addAccessibleState(QAccessible::State& state) const override;

 protected:
  void paintControl(QPainter& painter) override;

 private:
  void flip();
  // 0 off … 1 on: the bound value, or the animation's position while a flip runs.
  double progress() const;

  Binding<bool> binding_;
  QString label_;
  bool switch_;
  bool showsLabel_;
  QPointer<QVariantAnimation> animation_;
  double animatedProgress_ = 0;
  bool animationTarget_ = false;
};

}  // namespace pelmora
