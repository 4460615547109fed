#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

#include "PelmoraApp/Look/ColorScheme.h"

namespace pelmora {

// What the desktop says about its colour scheme and its animations, read from
// the freedesktop settings portal (org.freedesktop.portal.Settings) where one
// answers. Every value is optional: no portal, no answer in time or "no
// preference" leave it empty and the caller falls back on its own guess.
class DesktopSettings : public QObject {
  Q_OBJECT

 public:
  static constexpr int kReadTimeoutMs = 250;

  // The instance on the session bus, created on first use.
  static DesktopSettings& shared();

  // Reads at once (bounded by kReadTimeoutMs per value) and then follows the
  // portal's change signal. A read that times out is retried once in the
  // background, since the first call may have to start the portal.
  explicit DesktopSettings(QDBusConnection bus, QObject* parent = nullptr);

  std::optional<ColorScheme> colorScheme() const { return colorScheme_; }
  std::optional<bool> animationsEnabled() const { return animationsEnabled_; }

  // The portal's encodings: color-scheme 1 is dark, 2 light, anything else no
  // preference; animations are off for enable-animations false or an
  // animation duration factor of 0.
  static std::optional<ColorScheme> colorSchemeFromPortal(const QVariant& value);
  static std::optional<bool> animationsFromGnome(const QVariant& value);
  static std::optional<bool> animationsFromKde(const QVariant& value);

 signals:
  void colorSchemeChanged();
  void animationsEnabledChanged();

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  enum class Setting { colorScheme, gnomeAnimations, kdeAnimations };
  void read(Setting setting);
  void apply(Setting setting, const QVariant& value);

  QDBusConnection bus_;
  std::optional<ColorScheme> colorScheme_;
  std::optional<bool> animationsEnabled_;
};

}  // namespace pelmora
