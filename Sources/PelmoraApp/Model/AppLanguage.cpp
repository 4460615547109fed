#include "PelmoraApp/Model/AppLanguage.h"

#include <QLocale>
#include <QRegularExpression>

#include "PelmoraApp/Model/Preferences.h"

namespace pelmora::AppLanguage {

const QStringList& supported() {
  static const QStringList codes{"nl", "en", "fr", "de", "es"};
  return codes;
}

QString resolvedCode(const QString& preference, const QStringList& preferredLanguages) {
  if (preference != QLatin1String("system")) {
    return supported().contains(preference) ? preference : QString::fromLatin1(fallbackCode);
  }
  static const QRegularExpression separators(QStringLiteral("[-_]"));
  for (const QString& tag : preferredLanguages) {
    const QStringList pieces = tag.split(separators, Qt::SkipEmptyParts);
    const QString primary = pieces.isEmpty() ? QString() : pieces.first().toLower();
    if (supported().contains(primary)) return primary;
  }
  return QString::fromLatin1(fallbackCode);
}

QStringList systemPreferredLanguages() { return QLocale::system().uiLanguages(); }

QString currentCode() {
  return resolvedCode(Preferences::standard().language(), systemPreferredLanguages());
}

}  // namespace pelmora::AppLanguage
