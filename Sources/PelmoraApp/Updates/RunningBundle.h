#pragma once

#include <filesystem>
#include <optional>

namespace pelmora::RunningBundle {

// The application bundle that holds `program`: the directory two levels above
// it when the program lies in "<bundle>/Contents/MacOS/", with symbolic links
// resolved; none for a program that lies anywhere else (a build tree).
std::optional<std::filesystem::path> containing(const std::filesystem::path& program);

// The bundle of the running program (QCoreApplication::applicationFilePath()).
std::optional<std::filesystem::path> locate();

}  // namespace pelmora::RunningBundle
