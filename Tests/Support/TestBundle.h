#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora::testing {

// A small application bundle for update tests. Its Contents/MacOS/Pelmora is a
// shell script that appends `label` and a line end to `marker` when started.
struct TestBundleOptions {
  std::int64_t build;
  std::string label;
  std::filesystem::path marker;
  std::optional<std::string> updateKey;  // PMUpdatePublicKey

  TestBundleOptions(std::int64_t build, std::string label, std::filesystem::path marker,
                 std::optional<std::string> updateKey = std::nullopt)
      : build(build), label(std::move(label)), marker(std::move(marker)), updateKey(std::move(updateKey)) {}
};

// Makes the bundle at `path` (which must not exist) and signs it with `key` when one is given.
void makeTestBundle(const std::filesystem::path& path, const TestBundleOptions& options,
                    const vostrand::Ed25519PrivateKey* key = nullptr);

// Writes Contents/Info.plist as an XML property list of text values.
void writeInfoPlist(const std::filesystem::path& bundle, const std::map<std::string, std::string>& values);
// The text values of the bundle's XML property list as written above.
std::map<std::string, std::string> bundleInfoValues(const std::filesystem::path& bundle);
// Replaces one value in the bundle's property list (see writeInfoPlist).
void setInfoValue(const std::filesystem::path& bundle, const std::string& key, const std::string& value);

void writeTextFile(const std::filesystem::path& path, const std::string& text);
std::string readTextFile(const std::filesystem::path& path);

// Every entry under `root` with its kind, mode and content (or link target),
// for proving that an operation changed nothing.
std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root);

// The text of `path` once it has at least `lines` lines, polling for up to five
// seconds; what is there by then otherwise.
std::string waitForLines(const std::filesystem::path& path, std::size_t lines);

// The id of a process that has just ended and been reaped.
pid_t endedProcessId();

}  // namespace pelmora::testing
