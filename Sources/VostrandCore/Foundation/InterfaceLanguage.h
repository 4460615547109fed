#pragma once

#include <string>
#include <vector>

// The interface languages and the rule that picks one. The application and
// pelmora-updater both decide by it, so that what the updater writes for the
// user is in the language the window shows.
namespace vostrand::InterfaceLanguage {

// The language codes, in the order the settings offer them.
const std::vector<std::string>& supported();

// The language used when neither the preference nor the system names a supported one.
inline constexpr char fallbackCode[] = "en";

// One code of supported() for a "language" preference ("system" or a code) and
// the system's preferred-language tags, most preferred first ("de-CH", "en_GB"):
// a preference other than "system" counts only when it is a supported code;
// "system" takes the first tag whose primary language (before "-" or "_",
// letter case ignored) is supported.
std::string resolvedCode(const std::string& preference, const std::vector<std::string>& preferredLanguages);

}  // namespace vostrand::InterfaceLanguage
