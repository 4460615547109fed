#pragma once

// What more than one of AppModel's files uses; nothing outside the model
// includes it.

#include <QLocale>
#include <QString>

#include <exception>
#include <string>

#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora::appmodel {

// A change waits this long before it is backed up, so that a burst of changes
// makes one backup.
inline constexpr double backupDelaySeconds = 5;

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

inline void wipeText(std::string& text) { vostrand::Crypto::wipe(text.data(), text.size()); }

// The user's locale for comparing names. The bare C locale has no collation
// rules (no numeric ordering): English rules stand in for it.
inline QLocale collationLocale() {
  const QLocale locale;
  return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

inline QString trimmedText(const QString& text) { return qs(vostrand::Unicode::trimmed(text.toStdString())); }

// A failure's text for the user; anything foreign gets the generic sentence
// with its own text.
QString describeFailure(const std::exception_ptr& failure);

}  // namespace pelmora::appmodel
