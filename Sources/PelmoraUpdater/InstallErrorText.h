#pragma once

#include <exception>
#include <functional>
#include <string>

// The text of "install-error.txt": why an installation failed, in the
// language the application shows its window in. The updater has no string
// tables of its own; its few sentences are the application's, kept here.
namespace pelmora::InstallErrorText {

// Reads an environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The application's interface language as the application decides it: its
// "language" preference, read from its preferences file
// ("Pelmora/preferences.json" under XDG_CONFIG_HOME, else under ~/.config),
// else the system's languages as it reads them (LANGUAGE, a list separated by
// ":", else the first that is set of LC_ALL, LC_MESSAGES and LANG).
std::string interfaceLanguage(const EnvironmentLookup& environment);

// The sentence for the failure in `language` (one of the interface languages;
// English for another): the update errors' own texts, and for a file or
// process error its kind with the system's description of the cause.
std::string describe(const std::exception_ptr& failure, const std::string& language);

}  // namespace pelmora::InstallErrorText
