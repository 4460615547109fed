/*
 * Finds the application bundle around an executable by resolving its path and requiring the
 * Contents/MacOS layout above it; locate applies this to the running program.
 */
#include "PelmoraApp/Updates/RunningBundle.h"

#include <QCoreApplication>

namespace pelmora::RunningBundle {

namespace fs = std::filesystem;

std::optional<fs::path> containing(const fs::path& program) {
  std::error_code error;
  const fs::path resolved = fs::canonical(program, error);
  if (error) return std::nullopt;
  const fs::path macOS = resolved.parent_path();
  const fs::path contents = macOS.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || !contents.has_parent_path()) {
    return std::nullopt;
  }
  const fs::path bundle = contents.parent_path();
  // A Contents folder directly under the root would make the root itself the bundle, so that case
  // gives none.
  if (bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

std::optional<fs::path> locate() {
  return containing(QCoreApplication::applicationFilePath().toStdString());
}

}  // namespace pelmora::RunningBundle
