/*
 * Picks one interface language code from a settings preference and the system's language tags,
 * checking each against a fixed list of codes.
 */
#include "VostrandCore/Foundation/InterfaceLanguage.h"

#include <algorithm>

namespace vostrand::InterfaceLanguage {

const std::vector<std::string>& supported() {
  static const std::vector<std::string> codes{"nl", "en", "fr", "de", "es"};
  return codes;
}

namespace {

bool isSupported(const std::string& code) {
  return std::find(supported().begin(), supported().end(), code) != supported().end();
}

// The first piece of the tag between separators, in lower case; empty pieces are skipped.
std::string primaryLanguage(const std::string& tag) {
  // Leading separators are skipped. When no separator follows, the length passed to substr is so
  // large that the rest of the tag is taken. So "_DE-CH" gives "de" and "EN" gives "en".
  const auto start = tag.find_first_not_of("-_");
  if (start == std::string::npos) return {};
  std::string primary = tag.substr(start, tag.find_first_of("-_", start) - start);
  for (char& c : primary) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return primary;
}

}  // namespace

std::string resolvedCode(const std::string& preference, const std::vector<std::string>& preferredLanguages) {
  // An explicit preference is compared exactly, with no case folding. An unsupported one falls
  // back to "en" without consulting the system tags.
  if (preference != "system") return isSupported(preference) ? preference : fallbackCode;
  for (const std::string& tag : preferredLanguages) {
    const std::string primary = primaryLanguage(tag);
    if (isSupported(primary)) return primary;
  }
  return fallbackCode;
}

}  // namespace vostrand::InterfaceLanguage
