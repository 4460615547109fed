#pragma once

#include <QString>

// ColorScheme (light, dark), the two appearances every view draws in, is
// declared with the label colours, which have a shade for each.
#include "PelmoraApp/Model/LabelColor.h"

namespace pelmora {

// The "appearance" preference: follow the desktop, or force one scheme.
enum class Appearance { system, light, dark };

// "light" and "dark" force a scheme; any other text (also "system") follows the desktop.
inline Appearance appearanceFromString(const QString& text) {
  if (text == QLatin1String("light")) return Appearance::light;
  if (text == QLatin1String("dark")) return Appearance::dark;
  return Appearance::system;
}

inline QString appearanceString(Appearance appearance) {
  switch (appearance) {
    case Appearance::light: return QStringLiteral("light");
    case Appearance::dark: return QStringLiteral("dark");
    case Appearance::system: break;
  }
  return QStringLiteral("system");
}

}  // namespace pelmora
