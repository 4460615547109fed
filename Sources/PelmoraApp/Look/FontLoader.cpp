/*
 * Picks the interface's monospaced family once per process. monospaceFamily walks the candidate
 * directories in order and registers each one's matching font files with the application font
 * database. It stops at the first directory whose files add the preferred family; failing that it
 * takes an installed copy, then the fallback. monospaceFont builds a font of that family at the
 * given pixel size and weight.
 */
#include "PelmoraApp/Look/FontLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

namespace pelmora::FontLoader {

QStringList fontDirectories() {
  QStringList dirs;
  // Without an application object there is no program directory to resolve, so only the system
  // directory is searched.
  if (QCoreApplication::instance()) {
    // <bundle>/Contents/MacOS/<program> → <bundle>/Contents/Resources
    dirs << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources"));
  }
  dirs << QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono");
  return dirs;
}

QStringList loadFontsFrom(const QString& directory) {
  QStringList families;
  const QDir dir(directory);
  const QStringList files =
      dir.entryList({QStringLiteral("JetBrainsMono-*.ttf"), QStringLiteral("JetBrainsMono-*.otf")}, QDir::Files, QDir::Name);
  for (const QString& file : files) {
    const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
    // A negative id means the file could not be loaded; it is skipped rather than ending the
    // search.
    if (id < 0) continue;
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      // Several files (weights, italics) usually report the same family; it is listed once.
      if (!families.contains(family)) families << family;
    }
  }
  return families;
}

QString monospaceFamily() {
  // Computed on the first call only; later calls return the same family even if fonts are
  // registered afterwards.
  static const QString family = [] {
    const QString preferred = QString::fromLatin1(kPreferredFamily);
    for (const QString& dir : fontDirectories()) {
      if (loadFontsFrom(dir).contains(preferred)) return preferred;
    }
    if (QFontDatabase::families().contains(preferred)) return preferred;
    return QString::fromLatin1(kFallbackFamily);
  }();
  return family;
}

QFont monospaceFont(int pixelSize, QFont::Weight weight) {
  QFont font(monospaceFamily());
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace pelmora::FontLoader
