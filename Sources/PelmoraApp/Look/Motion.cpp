/*
 * Decides whether motion is reduced and gives each kind of movement its length and curve.
 * reduceMotion combines a user preference, followed from a Preferences store, with the desktop's
 * animation setting. notifyIfChanged compares with the last reported value, so reduceMotionChanged
 * fires only on a real change. animate either applies the end value at once or runs a
 * QVariantAnimation built from durationMs and easing.
 */
#include "PelmoraApp/Look/Motion.h"

#include <cmath>
#include <numbers>

#include "PelmoraApp/Look/DesktopSettings.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

namespace {

constexpr int kHoverMs = 160;
constexpr int kColorSchemeMs = 320;
constexpr double kSettleTolerance = 0.001;

// Time for the spring's envelope to shrink below the settle tolerance.
double springSettleSeconds(double response, double damping) {
  // The under-damped envelope is amplitude·e^(−decay·t); solving it equal to the tolerance gives
  // ln(amplitude/tolerance)/decay. For 0.34 and 0.9: omega ≈ 18.48, decay ≈ 16.63, amplitude =
  // 1/√0.19 ≈ 2.294, ln(2294) ≈ 7.738, so t ≈ 0.4653 s and durationMs(section) is 466.
  const double omega = 2.0 * std::numbers::pi / response;
  const double decay = damping * omega;
  const double amplitude = damping < 1.0 ? 1.0 / std::sqrt(1.0 - damping * damping) : 1.0 + decay;
  return std::log(amplitude / kSettleTolerance) / decay;
}

qreal springCurve(qreal progress) {
  // The last frame is forced to exactly 1, although at its settle time the spring may still be up
  // to 0.001 away.
  if (progress >= 1.0) return 1.0;
  // Maps the animation's progress back to seconds of the spring, so the curve follows springValue
  // over the section duration.
  const double seconds = progress * Motion::durationMs(Motion::section) / 1000.0;
  return Motion::springValue(seconds);
}

}  // namespace

Motion& Motion::shared() {
  static auto* instance = [] {
    auto* motion = new Motion(&DesktopSettings::shared());
    motion->followPreferences(&Preferences::standard());
    return motion;
  }();
  return *instance;
}

void Motion::followPreferences(Preferences* preferences) {
  // Drops the connection to any previous store, so only one store drives the preference.
  if (preferences_) preferences_->disconnect(this);
  preferences_ = preferences;
  if (!preferences_) return;
  connect(preferences_, &Preferences::changed, this, [this](const QString& key) {
    if (key == QLatin1String(kReduceMotionPreference)) {
      setReduceMotionPreference(preferences_->boolean(QString::fromLatin1(kReduceMotionPreference)));
    }
  });
  // Takes the store's current value at once, not only on later changes.
  setReduceMotionPreference(preferences_->boolean(QString::fromLatin1(kReduceMotionPreference)));
}

Motion::Motion(DesktopSettings* desktop, QObject* parent) : QObject(parent), desktop_(desktop) {
  if (desktop_) {
    connect(desktop_, &DesktopSettings::animationsEnabledChanged, this, &Motion::notifyIfChanged);
  }
  // Records the starting state, so nothing is emitted for the initial value and later
  // notifications compare against it.
  reported_ = reduceMotion();
}

bool Motion::reduceMotion() const {
  if (preference_) return true;
  // Compared with false, so an empty optional (the desktop gave no answer) does not reduce motion.
  return desktop_ && desktop_->animationsEnabled() == false;
}

void Motion::setReduceMotionPreference(bool reduce) {
  preference_ = reduce;
  notifyIfChanged();
}

void Motion::notifyIfChanged() {
  const bool now = reduceMotion();
  if (now == reported_) return;
  reported_ = now;
  emit reduceMotionChanged(now);
}

int Motion::durationMs(Kind kind) {
  switch (kind) {
    case hover: return kHoverMs;
    case section: {
      // Computed once from the constants on first use.
      static const int ms =
          static_cast<int>(std::ceil(springSettleSeconds(kSpringResponse, kSpringDamping) * 1000.0));
      return ms;
    }
    case colorScheme: return kColorSchemeMs;
  }
  return kHoverMs;
}

QEasingCurve Motion::easing(Kind kind) {
  switch (kind) {
    case hover: return QEasingCurve(QEasingCurve::OutCubic);
    case section: {
      QEasingCurve curve;
      curve.setCustomType(&springCurve);
      return curve;
    }
    case colorScheme: return QEasingCurve(QEasingCurve::InOutCubic);
  }
  return QEasingCurve(QEasingCurve::Linear);
}

double Motion::springValue(double seconds, double response, double dampingFraction) {
  // The spring is at rest at 0 before it starts.
  if (seconds <= 0.0) return 0.0;
  const double omega = 2.0 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  if (zeta < 1.0) {
    // Under-damped step response 1 − e^(−ζωt)(cos ωd·t + ζω/ωd·sin ωd·t): 0 at t = 0, overshooting
    // 1 slightly before settling.
    const double damped = omega * std::sqrt(1.0 - zeta * zeta);
    const double envelope = std::exp(-zeta * omega * seconds);
    return 1.0 - envelope * (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
  }
  // Critically damped (and the over-damped case treated alike).
  return 1.0 - std::exp(-omega * seconds) * (1.0 + omega * seconds);
}

QVariantAnimation* Motion::animate(QObject* owner, Kind kind, double from, double to,
                                   std::function<void(double)> apply) const {
  // Equal ends skip the animation too; apply still runs once, so the caller always sees the final
  // value.
  if (reduceMotion() || from == to) {
    apply(to);
    return nullptr;
  }
  auto* animation = new QVariantAnimation(owner);
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setDuration(durationMs(kind));
  animation->setEasingCurve(easing(kind));
  // The connections are made in the animation's context and go away when it is deleted.
  QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                   [apply](const QVariant& value) { apply(value.toDouble()); });
  // finished applies `to` itself, so the last value lands exactly whatever the curve's final frame
  // gave.
  QObject::connect(animation, &QVariantAnimation::finished, animation, [apply, to] { apply(to); });
  // DeleteWhenStopped: the returned pointer is no longer valid once the animation stops or
  // finishes.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

}  // namespace pelmora
