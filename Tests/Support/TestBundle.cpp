/*
 * Builds and inspects small fake application bundles for update tests. makeTestBundle lays out
 * Contents with a launcher script, a no-op updater, a resource file and a relative symlink, writes
 * Info.plist through writeInfoPlist, and signs the finished tree when given a key.
 * bundleInfoValues parses only the key/string pairs that writeInfoPlist emits, so setInfoValue
 * round-trips through the two. treeSnapshot, waitForLines and endedProcessId let tests observe
 * what an operation did.
 */
#include "Support/TestBundle.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "VostrandCore/Update/BundleSignature.h"

namespace pelmora::testing {

namespace fs = std::filesystem;

void writeTextFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  file << text;
}

std::string readTextFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing or unreadable file gives an empty string instead of throwing, so waitForLines can
  // poll before the file exists.
  if (!file) return {};
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeInfoPlist(const fs::path& bundle, const std::map<std::string, std::string>& values) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  // Entries come out in std::map key order, so the same values always produce the same bytes.
  for (const auto& [key, value] : values) text += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
  text += "</dict>\n</plist>\n";
  fs::create_directories(bundle / "Contents");
  writeTextFile(bundle / "Contents" / "Info.plist", text);
}

std::map<std::string, std::string> bundleInfoValues(const fs::path& bundle) {
  const std::string text = readTextFile(bundle / "Contents" / "Info.plist");
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  // 5 and 8 are the lengths of "<key>" and "<string>"; for "<key>A</key>\n\t<string>1</string>"
  // this stores A -> 1 and resumes the search at the "</string>".
  while ((at = text.find("<key>", at)) != std::string::npos) {
    const auto keyEnd = text.find("</key>", at);
    const auto valueStart = text.find("<string>", keyEnd);
    const auto valueEnd = text.find("</string>", valueStart);
    // A truncated last pair ends the scan; pairs found before it are kept.
    if (keyEnd == std::string::npos || valueStart == std::string::npos || valueEnd == std::string::npos) break;
    values[text.substr(at + 5, keyEnd - at - 5)] = text.substr(valueStart + 8, valueEnd - valueStart - 8);
    at = valueEnd;
  }
  return values;
}

void setInfoValue(const fs::path& bundle, const std::string& key, const std::string& value) {
  // The whole file is rewritten, so only the pairs bundleInfoValues found survive.
  auto values = bundleInfoValues(bundle);
  values[key] = value;
  writeInfoPlist(bundle, values);
}

void makeTestBundle(const fs::path& path, const TestBundleOptions& options, const vostrand::Ed25519PrivateKey* key) {
  // symlink_status makes a dangling link at `path` count as existing too.
  if (fs::exists(fs::symlink_status(path))) throw std::runtime_error("exists: " + path.string());
  fs::create_directories(path / "Contents" / "MacOS");
  fs::create_directories(path / "Contents" / "Resources");
  std::map<std::string, std::string> values{{"CFBundleIdentifier", "org.pelmora.Pelmora"},
                                            {"CFBundleExecutable", "Pelmora"},
                                            {"CFBundleShortVersionString", "1.0"},
                                            {"CFBundleVersion", std::to_string(options.build)}};
  if (options.updateKey) values["PMUpdatePublicKey"] = *options.updateKey;
  writeInfoPlist(path, values);

  const fs::path program = path / "Contents" / "MacOS" / "Pelmora";
  writeTextFile(program, "#!/bin/sh\necho '" + options.label + "' >> '" + options.marker.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  const fs::path updater = path / "Contents" / "MacOS" / "pelmora-updater";
  writeTextFile(updater, "#!/bin/sh\nexit 0\n");
  fs::permissions(updater, fs::perms(0755));
  writeTextFile(path / "Contents" / "Resources" / "agent_auth.md", "# " + options.label + "\n");
  fs::permissions(path / "Contents" / "Resources" / "agent_auth.md", fs::perms(0644));
  fs::permissions(path / "Contents" / "Info.plist", fs::perms(0644));
  // The empty string is the bundle directory itself; explicit modes keep the result independent of
  // the process umask.
  for (const char* directory : {"", "Contents", "Contents/MacOS", "Contents/Resources"}) {
    fs::permissions(path / directory, fs::perms(0755));
  }
  // The target is relative, resolved from Contents, so the link stays valid if the bundle is
  // moved.
  fs::create_symlink("MacOS/Pelmora", path / "Contents" / "Program");

  // Signing comes last, after every file, mode and link is in place.
  if (key != nullptr) vostrand::BundleSignature::sign(path, *key);
}

std::map<std::string, std::string> treeSnapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  struct stat info {};
  // A missing root gives an empty map, while any existing root has at least the "." entry.
  if (::lstat(root.c_str(), &info) != 0) return entries;
  auto describe = [](const fs::path& path) {
    struct stat entry {};
    ::lstat(path.c_str(), &entry);
    std::ostringstream text;
    // The low twelve mode bits in octal, e.g. "755 directory" or "644 file # label".
    text << std::oct << (entry.st_mode & 07777) << " ";
    if (S_ISDIR(entry.st_mode)) {
      text << "directory";
    } else if (S_ISLNK(entry.st_mode)) {
      text << "link " << fs::read_symlink(path).string();
    } else {
      text << "file " << readTextFile(path);
    }
    return text.str();
  };
  entries["."] = describe(root);
  // A file or link root is described by "." alone.
  if (!S_ISDIR(info.st_mode)) return entries;
  // The iterator does not follow directory symlinks by default, so links are recorded but not
  // entered; keys are relative, e.g. "Contents/Info.plist".
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    entries[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return entries;
}

std::string waitForLines(const fs::path& path, std::size_t lines) {
  std::string text;
  // 500 attempts of 10 ms give the five-second limit.
  for (int attempt = 0; attempt < 500; ++attempt) {
    text = readTextFile(path);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

pid_t endedProcessId() {
  // The child exits at once and waitpid reaps it, so the returned id belongs to no running process
  // until the system reuses it.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace pelmora::testing
