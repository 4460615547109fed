#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace pelmora {

class DesktopSettings;
class Preferences;

// The application's three kinds of movement, and the one switch that turns
// them all off. With motion off every change lands at once, so what is on
// screen depends only on the state (the screenshot tests rely on that).
class Motion : public QObject {
  Q_OBJECT

 public:
  enum Kind {
    hover,         // hover and selection: ease-out, 0.16 s
    section,       // section switches and reorders: spring, response 0.34 s, damping fraction 0.9
    colorScheme,   // a change of colour scheme: ease-in-out, 0.32 s
  };

  // Boolean preference: reduce motion whatever the desktop says.
  static constexpr char kReduceMotionPreference[] = "reduce-motion";

  static constexpr double kSpringResponse = 0.34;
  static constexpr double kSpringDamping = 0.9;

  // The instance that follows the desktop's animation setting.
  static Motion& shared();
  explicit Motion(DesktopSettings* desktop = nullptr, QObject* parent = nullptr);

  // True while the preference asks for reduced motion or the desktop has its
  // animations switched off.
  bool reduceMotion() const;
  bool reduceMotionPreference() const { return preference_; }
  void setReduceMotionPreference(bool reduce);
  // Takes the preference from `preferences`, now and whenever it changes
  // (the shared instance follows the standard store).
  void followPreferences(Preferences* preferences);

  // Length and curve of one kind of movement; the spring's length is the time
  // it takes to come within 0.001 of its target.
  static int durationMs(Kind kind);
  static QEasingCurve easing(Kind kind);

  // Position of the spring (0 at rest at the start, 1 at the target) after
  // `seconds`, for the spring of a given response and damping fraction.
  static double springValue(double seconds, double response = kSpringResponse,
                            double dampingFraction = kSpringDamping);

  // Moves a value from `from` to `to` along `kind`, calling `apply` for every
  // frame and once with `to` at the end. With motion off `apply(to)` runs at
  // once and no animation is returned. The animation belongs to `owner` and
  // stops with it.
  QVariantAnimation* animate(QObject* owner, Kind kind, double from, double to,
                             std::function<void(double)> apply) const;

 signals:
  void reduceMotionChanged(bool reduce);

 private:
  void notifyIfChanged();

  QPointer<DesktopSettings> desktop_;
  QPointer<Preferences> preferences_;
  bool preference_ = false;
  bool reported_ = false;
};

}  // namespace pelmora
