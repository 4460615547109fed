/*
 * Turns a failed installation into one sentence in the application's interface language.
 * interfaceLanguage works that language out through a lookup function, so tests can supply the
 * variables: it reads the stored preference from the preferences file and the system's language
 * list, then leaves the choice to InterfaceLanguage::resolvedCode. describe rethrows the captured
 * failure, picks a sentence table by the exception's type and, for file and process errors, fills
 * in the system's description of the error number. The sentence tables are constant arrays indexed
 * in the order of InterfaceLanguage::supported().
 */
#include "PelmoraUpdater/InstallErrorText.h"

#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <vector>

#include "VostrandCore/Foundation/InterfaceLanguage.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

namespace pelmora::InstallErrorText {

namespace fs = std::filesystem;
using vostrand::UpdateInstallationError;

namespace {

// One sentence in nl, en, fr, de and es, the order of the interface languages.
using Sentence = std::array<const char*, 5>;

// The application's translations of the same failures; "%1" is the system's
// description of the cause.
constexpr Sentence invalidBundle{
    "De update bevat geen geldige nieuwere Pelmora-app.",
    "The update does not contain a valid newer Pelmora app.",
    "La mise à jour ne contient pas d’app Pelmora plus récente valide.",
    "Das Update enthält keine gültige neuere Pelmora-App.",
    "La actualización no contiene una app de Pelmora válida y más reciente.",
};
constexpr Sentence signatureMismatch{
    "De codehandtekening van de update wijkt af van deze installatie.",
    "The update's code signature differs from this installation's.",
    "La signature du code de la mise à jour diffère de celle de cette installation.",
    "Die Codesignatur des Updates weicht von dieser Installation ab.",
    "La firma de código de la actualización no coincide con la de esta instalación.",
};
constexpr Sentence notWritable{
    "Installeer Pelmora in een map waarin je kunt schrijven en probeer opnieuw.",
    "Install Pelmora in a folder you can write to and try again.",
    "Installez Pelmora dans un dossier où vous pouvez écrire, puis réessayez.",
    "Installiere Pelmora in einem Ordner, in den du schreiben kannst, und versuche es erneut.",
    "Instala Pelmora en una carpeta en la que puedas escribir y vuelve a intentarlo.",
};
constexpr Sentence appStillRunning{
    "Pelmora kon niet worden afgesloten. De bestaande installatie blijft behouden.",
    "Pelmora could not be quit. The existing installation has been kept.",
    "Pelmora n’a pas pu être fermé. L’installation existante est conservée.",
    "Pelmora konnte nicht beendet werden. Die bestehende Installation bleibt erhalten.",
    "No se pudo cerrar Pelmora. Se conserva la instalación existente.",
};
constexpr Sentence fileFailed{
    "Een bestand van de update kon niet worden gelezen of geschreven (%1).",
    "A file of the update could not be read or written (%1).",
    "Un fichier de la mise à jour n’a pas pu être lu ou écrit (%1).",
    "Eine Datei des Updates konnte nicht gelesen oder geschrieben werden (%1).",
    "No se pudo leer o escribir un archivo de la actualización (%1).",
};
constexpr Sentence startFailed{
    "Pelmora kon niet worden gestart (%1).",
    "Pelmora could not be started (%1).",
    "Pelmora n’a pas pu être démarré (%1).",
    "Pelmora konnte nicht gestartet werden (%1).",
    "No se pudo iniciar Pelmora (%1).",
};
constexpr Sentence installFailed{
    "Installeren van de update is mislukt.",
    "Installing the update failed.",
    "L’installation de la mise à jour a échoué.",
    "Die Installation des Updates ist fehlgeschlagen.",
    "No se pudo instalar la actualización.",
};

// Picks the sentence for the language and puts the cause in place of the first "%1"; a sentence
// without "%1" ignores the cause. The index is the language's position in
// InterfaceLanguage::supported(), limited to the five entries of a Sentence, so with the
// documented order "fr" gives index 2, the French text.
std::string in(const Sentence& sentence, const std::string& language, const std::string& cause = {}) {
  const auto& codes = vostrand::InterfaceLanguage::supported();
  std::size_t index = 1;  // English for a code that is none of ours
  for (std::size_t i = 0; i < codes.size() && i < sentence.size(); ++i) {
    // There is no break, so a language matching no code keeps index 1.
    if (codes[i] == language) index = i;
  }
  std::string text = sentence[index];
  // Example: fileFailed in "en" with the cause "Permission denied" becomes "A file of the update
  // could not be read or written (Permission denied)."
  if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, cause);
  return text;
}

// The installation error kinds with a sentence of their own; any other kind falls out of the
// switch to the generic installFailed sentence.
const Sentence& sentenceFor(UpdateInstallationError::Case kind) {
  switch (kind) {
    case UpdateInstallationError::invalidBundle: return invalidBundle;
    case UpdateInstallationError::signatureMismatch: return signatureMismatch;
    case UpdateInstallationError::notWritable: return notWritable;
    case UpdateInstallationError::appStillRunning: return appStillRunning;
  }
  return installFailed;
}

// The system's description of an error number, in the system's language when
// that comes in UTF-8 (the file's encoding), else in the C locale's.
std::string systemDescription(int code) {
  // The empty locale name takes LC_CTYPE and LC_MESSAGES from the environment, so strerror_l can
  // answer in the user's language.
  locale_t system = ::newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "", static_cast<locale_t>(0));
  // A code set other than UTF-8 would put text of another encoding into the UTF-8 file, so that
  // locale is released and the C locale is used instead.
  if (system != static_cast<locale_t>(0) && std::string_view(::nl_langinfo_l(CODESET, system)) != "UTF-8") {
    ::freelocale(system);
    system = static_cast<locale_t>(0);
  }
  locale_t locale = system != static_cast<locale_t>(0) ? system : ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // If no locale could be made at all, the number itself is written, e.g. "error 13"; whichever
  // locale was made is freed once, either above or below.
  std::string text = locale != static_cast<locale_t>(0) ? ::strerror_l(code, locale) : "error " + std::to_string(code);
  if (locale != static_cast<locale_t>(0)) ::freelocale(locale);
  return text;
}

// An empty lookup function counts as finding nothing, and an unset variable comes back as the
// empty string, so callers cannot tell unset from set but empty.
std::string variable(const EnvironmentLookup& environment, const char* name) {
  const char* value = environment ? environment(name) : nullptr;
  return value ? value : "";
}

// The stored "language" preference; "system" when the file, the value or its
// type is missing, as the application reads it.
std::string storedPreference(const EnvironmentLookup& environment) {
  // An empty XDG_CONFIG_HOME counts as unset. With HOME also unset the path becomes "//.config",
  // which names /.config.
  std::string configuration = variable(environment, "XDG_CONFIG_HOME");
  if (configuration.empty()) {
    std::string home = variable(environment, "HOME");
    if (home.empty()) home = "/";
    configuration = home + "/.config";
  }
  std::ifstream file(fs::path(configuration) / "Pelmora" / "preferences.json", std::ios::binary);
  if (!file) return "system";
  // Parsing without exceptions: malformed JSON gives a discarded value instead of throwing, and a
  // top level that is not an object is treated the same way.
  const auto preferences = nlohmann::json::parse(file, nullptr, false);
  if (preferences.is_discarded() || !preferences.is_object()) return "system";
  const auto language = preferences.find("language");
  if (language == preferences.end() || !language->is_string()) return "system";
  return language->get<std::string>();
}

// The system's preferred languages, most preferred first, as language tags.
std::vector<std::string> systemLanguages(const EnvironmentLookup& environment) {
  std::vector<std::string> names;
  const std::string list = variable(environment, "LANGUAGE");
  if (!list.empty()) {
    std::size_t start = 0;
    // Splits the colon-separated list and drops empty pieces. Example: "de:en:" gives "de" (0 to
    // 2), then "en" (3 to 5); at 6 the empty rest is skipped and start moves past the end, which
    // ends the loop.
    while (start <= list.size()) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start) names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  } else {
    // Without LANGUAGE only the first non-empty one of these is taken, in this order of
    // precedence.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      std::string value = variable(environment, name);
      if (value.empty()) continue;
      names.push_back(std::move(value));
      break;
    }
  }
  // A locale name ("de_DE.UTF-8", "sr_RS@latin") carries a code set and a
  // modifier that a language tag has not.
  for (std::string& name : names) name = name.substr(0, name.find_first_of(".@"));
  return names;
}

}  // namespace

// Both inputs come from the same lookup; how the preference and the list are weighed is left to
// InterfaceLanguage::resolvedCode.
std::string interfaceLanguage(const EnvironmentLookup& environment) {
  return vostrand::InterfaceLanguage::resolvedCode(storedPreference(environment), systemLanguages(environment));
}

// The order of the catch clauses matters: filesystem_error derives from system_error, so it must
// be caught first or file failures would be reported as start failures.
std::string describe(const std::exception_ptr& failure, const std::string& language) {
  try {
    std::rethrow_exception(failure);
  } catch (const UpdateInstallationError& error) {
    return in(sentenceFor(error.kind()), language);
  } catch (const fs::filesystem_error& error) {
    return in(fileFailed, language, systemDescription(error.code().value()));
  } catch (const std::system_error& error) {
    // Starting a process is the one other thing of the installation that can fail with a system error.
    return in(startFailed, language, systemDescription(error.code().value()));
  } catch (...) {
    // Any other exception, of whatever type, gets the generic sentence without a cause.
    return in(installFailed, language);
  }
}

}  // namespace pelmora::InstallErrorText
