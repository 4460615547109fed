/*
 * Bridges Qt strings to vostrand::InterfaceLanguage. The supported codes are converted once and
 * cached. resolvedCode converts the preference and the system's tag list to std::string, lets the
 * library choose, and converts the answer back. currentCode reads the stored preference and the
 * system languages afresh on every call.
 */
#include "PelmoraApp/Model/AppLanguage.h"

#include <QLocale>

#include <string>
#include <vector>

#include "PelmoraApp/Model/Preferences.h"
#include "VostrandCore/Foundation/InterfaceLanguage.h"

namespace pelmora::AppLanguage {

const QStringList& supported() {
  static const QStringList codes = [] {
    QStringList list;
    for (const std::string& code : vostrand::InterfaceLanguage::supported()) list.append(QString::fromStdString(code));
    return list;
  }();
  return codes;
}

QString resolvedCode(const QString& preference, const QStringList& preferredLanguages) {
  std::vector<std::string> tags;
  tags.reserve(static_cast<std::size_t>(preferredLanguages.size()));
  // The tags keep the order of preferredLanguages, most preferred first, which resolvedCode
  // depends on.
  for (const QString& tag : preferredLanguages) tags.push_back(tag.toStdString());
  return QString::fromStdString(vostrand::InterfaceLanguage::resolvedCode(preference.toStdString(), tags));
}

QStringList systemPreferredLanguages() { return QLocale::system().uiLanguages(); }

QString currentCode() {
  return resolvedCode(Preferences::standard().language(), systemPreferredLanguages());
}

}  // namespace pelmora::AppLanguage
