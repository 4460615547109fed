#pragma once

#include <QString>
#include <QStringList>

namespace pelmora::AppLanguage {

// The interface languages, in the order the settings offer them
// (vostrand::InterfaceLanguage, which pelmora-updater decides by too).
const QStringList& supported();

// One code of supported() for a "language" preference ("system" or a code) and the
// system's preferred-language tags, most preferred first (such as "de-CH" or "en_GB").
QString resolvedCode(const QString& preference, const QStringList& preferredLanguages);

// The system's preferred-language tags, most preferred first.
QStringList systemPreferredLanguages();

// The code for the stored "language" preference and the system's languages, read now.
QString currentCode();

}  // namespace pelmora::AppLanguage
