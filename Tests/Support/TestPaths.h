#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pelmora::testing {

inline std::filesystem::path sourceDir() {
  const char* dir = std::getenv("PELMORA_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

inline std::filesystem::path binaryDir() {
  const char* dir = std::getenv("PELMORA_BINARY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// Where tests leave screenshots and other files for a person to look at.
inline std::filesystem::path artifactsDir() {
  auto dir = binaryDir() / "test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace pelmora::testing
