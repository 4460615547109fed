#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace pelmora {

// The monospaced family of the interface. JetBrains Mono travels in the
// bundle's Contents/Resources (copied from Debian's fonts-jetbrains-mono when
// the bundle is assembled); without it the system copy of the package serves,
// and without either DejaVu Sans Mono.
namespace FontLoader {

inline constexpr const char* kPreferredFamily = "JetBrains Mono";
inline constexpr const char* kFallbackFamily = "DejaVu Sans Mono";

// Where the font files are looked for, in order: the bundle's resources
// (beside the running program), then the system's copy.
QStringList fontDirectories();

// Registers the font files of the first directory that holds any (once per
// process) and returns the family to use. Needs a QGuiApplication.
QString monospaceFamily();

// Registers the JetBrains Mono font files of one directory; returns the
// families they add.
QStringList loadFontsFrom(const QString& directory);

// The monospaced font at a size in logical pixels (a point of the design is a
// logical pixel) and weight, hinted for the screen, with fixed pitch as the
// fallback when the family itself is missing.
QFont monospaceFont(int pixelSize, QFont::Weight weight = QFont::Normal);

}  // namespace FontLoader

}  // namespace pelmora
