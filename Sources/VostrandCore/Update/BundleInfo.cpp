/*
 * Reads a bundle's Info.plist whole into memory, parses it with libplist and keeps only the root
 * dictionary's string values in a map, which string() then looks up. Values of other types, and
 * anything nested, are dropped at load time.
 */
#include "VostrandCore/Update/BundleInfo.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace vostrand {

namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

}  // namespace

std::optional<BundleInfo> BundleInfo::load(const std::filesystem::path& bundle) {
  std::ifstream file(bundle / "Contents" / "Info.plist", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The length goes to libplist as a 32-bit count, so larger files are refused rather than cut
  // short; an empty or unreadable file is refused too.
  if (file.bad() || data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  plist_t rawRoot = nullptr;
  // When parsing fails, rawRoot stays null and the check below turns that into none.
  plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &rawRoot);
  const Plist root(rawRoot);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  BundleInfo info;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root.get(), &iterator);
  while (iterator != nullptr) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator, &key, &value);
    if (key == nullptr) break;
    const std::string keyText(key);
    free(key);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) continue;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    if (text != nullptr) {
      info.strings_[keyText] = text;
      free(text);
    }
  }
  free(iterator);
  return info;
}

std::optional<std::string> BundleInfo::string(const std::string& key) const {
  auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vostrand
