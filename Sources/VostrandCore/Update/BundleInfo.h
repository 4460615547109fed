#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vostrand {

// The information property list of an application bundle
// ("Contents/Info.plist", XML or binary), read with libplist.
class BundleInfo {
 public:
  // None unless the file reads as a property list whose root is a dictionary.
  static std::optional<BundleInfo> load(const std::filesystem::path& bundle);

  // A value counts only when it is text: a missing key and a value of another
  // type both give none.
  std::optional<std::string> string(const std::string& key) const;

 private:
  std::map<std::string, std::string> strings_;
};

}  // namespace vostrand
