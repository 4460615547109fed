/*
 * Builds the feedback page address and the system version sent with it. `url` assembles the
 * scheme, host, a language-dependent path and three query items. The one-argument `systemVersion`
 * parses os-release text into a three-part dotted number, and the overload without arguments reads
 * the first os-release file that opens and passes its text to that parser.
 */
#include "PelmoraApp/Settings/FeedbackAddress.h"

#include <QFile>
#include <QStringList>
#include <QUrlQuery>

namespace pelmora::FeedbackAddress {

QUrl url(const QString& languageCode, const QString& version, std::int64_t build, const QString& systemVersion) {
  QUrl address;
  address.setScheme(QStringLiteral("https"));
  address.setHost(QString::fromLatin1(kHost));
  QString path = QStringLiteral("/articles/");
  // Any code other than "nl", including an empty one, gets the "en/" folder.
  if (languageCode != QLatin1String("nl")) path += QStringLiteral("en/");
  path += QStringLiteral("pelmora/feedback/");
  address.setPath(path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("version"), QString(QUrl::toPercentEncoding(version)));
  query.addQueryItem(QStringLiteral("build"), QString::number(build));
  // Where the page is built for a Mac it asks for the macOS version; here the
  // distribution's version takes that place.
  query.addQueryItem(QStringLiteral("linux"), QString(QUrl::toPercentEncoding(systemVersion)));
  address.setQuery(query);
  return address;
}

QString systemVersion(const QString& osRelease) {
  QString versionID;
  // The loop does not stop at the first match, so when several VERSION_ID lines exist the last one
  // wins.
  for (const QString& rawLine : osRelease.split(u'\n')) {
    const QString line = rawLine.trimmed();
    if (!line.startsWith(QLatin1String("VERSION_ID="))) continue;
    // sizeof counts the terminating NUL, so subtracting 1 gives the 11-character prefix length.
    versionID = line.mid(int(sizeof("VERSION_ID=")) - 1).trimmed();
    // Strips one matching pair of surrounding quotes; a lone quote character or mismatched quotes
    // stay in the value.
    if (versionID.size() >= 2 && (versionID.front() == u'"' || versionID.front() == u'\'') &&
        versionID.back() == versionID.front()) {
      versionID = versionID.mid(1, versionID.size() - 2);
    }
  }
  // Each part's leading digits make its number; a part without any, or a part
  // that is missing, counts as 0.
  const QStringList parts = versionID.split(u'.');
  QStringList numbers;
  // Example: "22.04" splits into "22" and "04", giving 22 and 4, and the missing third part gives
  // 0, so the result is "22.4.0"; "12rc1" gives 12. At most nine digits are read, which keeps
  // toLongLong in range.
  for (int i = 0; i < 3; ++i) {
    const QString part = i < parts.size() ? parts[i] : QString();
    qsizetype digits = 0;
    while (digits < part.size() && digits < 9 && part[digits] >= u'0' && part[digits] <= u'9') ++digits;
    numbers.append(QString::number(digits > 0 ? part.left(digits).toLongLong() : 0));
  }
  return numbers.join(u'.');
}

QString systemVersion() {
  // A file that opens but has no VERSION_ID still ends the search, with "0.0.0"; when neither file
  // opens, the empty text gives the same result.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile file(QString::fromLatin1(path));
    if (file.open(QIODevice::ReadOnly)) return systemVersion(QString::fromUtf8(file.readAll()));
  }
  return systemVersion(QString());
}

}  // namespace pelmora::FeedbackAddress
