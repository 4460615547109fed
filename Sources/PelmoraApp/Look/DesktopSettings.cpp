/*
 * Follows the desktop's colour scheme and animation preference through the settings portal on the
 * session bus. The constructor subscribes to the portal's SettingChanged signal, then reads each
 * setting once with read(). read() calls the portal's Read method and hands the answer to apply().
 * Later changes arrive through settingChanged(), which routes a known group and key to the same
 * apply(). apply() turns the raw value into a scheme or a flag with the from* helpers and emits a
 * change signal only when the stored value differs.
 */
#include "PelmoraApp/Look/DesktopSettings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace pelmora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kGnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeAnimationsKey = QStringLiteral("enable-animations");
const QString kKdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeAnimationsKey = QStringLiteral("AnimationDurationFactor");

// The portal's Read wraps its answer in one variant more than ReadOne does.
QVariant unwrapped(QVariant value) {
  // Peels off at most four QDBusVariant layers, so that both a Read answer (a variant inside a
  // variant) and a signal's value reach the plain number or flag.
  for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

DesktopSettings& DesktopSettings::shared() {
  // Created on the first call and never deleted, so it lives until the process ends.
  static auto* instance = new DesktopSettings(QDBusConnection::sessionBus());
  return *instance;
}

DesktopSettings::DesktopSettings(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
  // Without a session bus nothing is watched or read, and both values keep their initial state.
  if (!bus_.isConnected()) return;
  // QtDBus accepts the slot only once the variant type is known to the meta-type system.
  qRegisterMetaType<QDBusVariant>();
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(settingChanged(QString, QString, QDBusVariant)));
  read(Setting::colorScheme);
  read(Setting::gnomeAnimations);
  // KDE's factor is read only when GNOME's key gave no usable answer; a GNOME false is also an
  // answer and skips it.
  if (!animationsEnabled_) read(Setting::kdeAnimations);
}

std::optional<ColorScheme> DesktopSettings::colorSchemeFromPortal(const QVariant& value) {
  const QVariant plain = unwrapped(value);
  bool ok = false;
  const uint code = plain.toUInt(&ok);
  if (!ok) return std::nullopt;
  // Code 1 gives dark and 2 gives light; any other code, such as 0, gives no scheme.
  if (code == 1) return ColorScheme::dark;
  if (code == 2) return ColorScheme::light;
  return std::nullopt;
}

std::optional<bool> DesktopSettings::animationsFromGnome(const QVariant& value) {
  const QVariant plain = unwrapped(value);
  if (plain.typeId() != QMetaType::Bool) return std::nullopt;
  return plain.toBool();
}

std::optional<bool> DesktopSettings::animationsFromKde(const QVariant& value) {
  const QVariant plain = unwrapped(value);
  bool ok = false;
  const double factor = plain.toDouble(&ok);
  if (!ok) return std::nullopt;
  // A factor of 0 gives false and 1.0 gives true; a negative factor also gives false.
  return factor > 0.0;
}

void DesktopSettings::read(Setting setting) {
  QString group;
  QString key;
  switch (setting) {
    case Setting::colorScheme: group = kAppearanceGroup; key = kColorSchemeKey; break;
    case Setting::gnomeAnimations: group = kGnomeGroup; key = kGnomeAnimationsKey; break;
    case Setting::kdeAnimations: group = kKdeGroup; key = kKdeAnimationsKey; break;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << group << key;
  // Blocks the caller for up to kReadTimeoutMs while waiting for the portal.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kReadTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    apply(setting, reply.arguments().value(0));
    return;
  }
  // Any other error, such as no portal or an unknown key, leaves the setting unread, with no
  // retry.
  if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply") &&
      reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
    return;
  }
  // Probably a portal being started for us: take its answer when it comes.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, setting](QDBusPendingCallWatcher* w) {
    const QDBusMessage late = w->reply();
    if (late.type() == QDBusMessage::ReplyMessage) apply(setting, late.arguments().value(0));
    w->deleteLater();
  });
}

void DesktopSettings::apply(Setting setting, const QVariant& value) {
  switch (setting) {
    case Setting::colorScheme: {
      const auto scheme = colorSchemeFromPortal(value);
      // A value that names no scheme clears it, and that also counts as a change and emits.
      if (scheme != colorScheme_) {
        colorScheme_ = scheme;
        emit colorSchemeChanged();
      }
      break;
    }
    case Setting::gnomeAnimations:
    case Setting::kdeAnimations: {
      const auto enabled =
          setting == Setting::gnomeAnimations ? animationsFromGnome(value) : animationsFromKde(value);
      // An unreadable value is ignored, so the last known flag stays, whereas the scheme can fall
      // back to none.
      if (enabled && enabled != animationsEnabled_) {
        animationsEnabled_ = enabled;
        emit animationsEnabledChanged();
      }
      break;
    }
  }
}

void DesktopSettings::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  const QVariant inner = value.variant();
  // Keys outside these three pairs are ignored.
  if (group == kAppearanceGroup && key == kColorSchemeKey) {
    apply(Setting::colorScheme, inner);
  } else if (group == kGnomeGroup && key == kGnomeAnimationsKey) {
    apply(Setting::gnomeAnimations, inner);
  } else if (group == kKdeGroup && key == kKdeAnimationsKey) {
    apply(Setting::kdeAnimations, inner);
  }
}

}  // namespace pelmora
