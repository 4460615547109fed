// What the error alert says for the core's failures: a sentence of what
// happened and what to do, in the interface language, never a status number or
// a case name of the code, unless nothing better is known.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ErrorText.h"
#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/LocalAPI/LocalAPIError.h"

namespace pelmora::testing {
namespace {

using vostrand::KeychainError;
namespace KeychainStatus = vostrand::KeychainStatus;

// The alert's text in each language, as the window shows a stored message.
std::vector<QString> shownInEveryLanguage(const QString& message, ScopedPreferences& preferences) {
  // Sets the preference to each supported code in turn, because L10n::tr reads the language from
  // the preference. The loop leaves the preference on the last supported code, so a caller that
  // needs a given language sets it again afterwards.
  std::vector<QString> shown;
  for (const QString& code : AppLanguage::supported()) {
    preferences->setLanguage(code);
    shown.push_back(L10n::tr(message));
  }
  return shown;
}

// A sentence of its own in every language: in every table, and no table
// shows another's text.
void expectASentenceInEveryLanguage(const QString& key, ScopedPreferences& preferences) {
  for (const QString& code : AppLanguage::supported()) {
    // The key itself must be in every table, including Dutch. Otherwise L10n::tr would fall back
    // to showing the key unchanged.
    EXPECT_TRUE(L10n::table(code)->contains(key)) << code.toStdString() << ".json lacks \"" << key.toStdString() << "\"";
  }
  const std::vector<QString> shown = shownInEveryLanguage(key, preferences);
  // If one table held another table's text, for instance an English sentence left untranslated in
  // French, the set would merge the duplicates and end up smaller than the vector.
  EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()).size(), shown.size()) << key.toStdString();
}

// From the second case on, the preference is left on the last supported code by the previous
// iteration. The exact Dutch match therefore shows that describe returns the stored Dutch key, and
// L10n::tr translates it only when it is shown.
TEST(ErrorText, KnownKeyringStatusesSayWhatHappenedAndWhatToDo) {
  ScopedPreferences preferences;
  struct Case {
    const char* what;
    KeychainError error;
    const char* sentence;
  };
  const std::vector<Case> cases{
      {"locked", KeychainError::withStatus(KeychainStatus::interactionNotAllowed),
       "De sleutelbos is vergrendeld. Ontgrendel hem, bijvoorbeeld in Wachtwoorden en sleutels of door opnieuw in te "
       "loggen, en probeer het opnieuw."},
      {"a cancelled or declined request for permission", KeychainError::withStatus(KeychainStatus::authFailed),
       "De sleutelbos heeft de toegang geweigerd: de vraag om toestemming is geannuleerd of afgewezen. Probeer het "
       "opnieuw en sta Pelmora toe als de sleutelbos erom vraagt."},
      {"no such item", KeychainError::withStatus(KeychainStatus::itemNotFound),
       "Dit item staat niet (meer) in de sleutelbos. Misschien heeft een ander programma het verwijderd."},
      {"no default collection",
       KeychainError::withStatus(KeychainStatus::noDefaultCollection, "The Secret Service has no default collection."),
       "Er is geen standaardsleutelbos om in te bewaren. Maak er een aan, bijvoorbeeld in Wachtwoorden en sleutels, en "
       "probeer het opnieuw."},
      {"no keyring daemon on the bus",
       KeychainError::withStatus(KeychainStatus::noSecretService, "The name is not activatable"),
       "Er draait geen sleutelbosdienst (Secret Service). Start de sleutelbos van je bureaublad, zoals gnome-keyring of "
       "KWallet, en probeer het opnieuw."},
      {"no session bus", KeychainError::withStatus(KeychainStatus::noSessionBus, "Could not connect"),
       "Pelmora kan de sleutelbos niet bereiken omdat er geen sessiebus (D-Bus) is. Start Pelmora vanuit je "
       "bureaubladsessie."},
      {"an item without data", KeychainError::unreadable(), "Keychain-item kan niet worden gelezen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The returned key may contain words the shown texts must not, as the unreadable case's key
    // contains "Keychain". The checks below apply only to the texts the tables give.
    const QString message = ErrorText::describe(c.error);
    EXPECT_EQ(message, QString::fromUtf8(c.sentence));
    expectASentenceInEveryLanguage(message, preferences);
    for (const QString& shown : shownInEveryLanguage(message, preferences)) {
      // A digit in any shown text would mean a status number, such as the one each case was built
      // with, had reached the user.
      EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("\\d")))) << "a number in " << shown.toStdString();
      EXPECT_FALSE(shown.contains(QStringLiteral("Keychain"))) << shown.toStdString();
    }
  }
}

// An unknown status falls back to a generic sentence that keeps the number and, if there is one,
// the platform's message after a colon. Without a message, only the number appears in the
// parentheses.
TEST(ErrorText, AnUnknownKeyringStatusKeepsItsNumberAndThePlatformsWords) {
  ScopedPreferences preferences;
  preferences->setLanguage("en");
  EXPECT_EQ(ErrorText::describe(KeychainError::withStatus(KeychainStatus::serviceFailure, "Timeout was reached")),
            "The keyring reported an unknown error (-26000: Timeout was reached).");
  EXPECT_EQ(ErrorText::describe(KeychainError::withStatus(-25291)), "The keyring reported an unknown error (-25291).");
  // A "%@" in the platform's words stays as it is.
  preferences->setLanguage("de");
  // The platform's words go in as a format argument, and arguments are never re-read as formats.
  // So "%@ %1" comes out literally even inside a translated sentence.
  EXPECT_EQ(ErrorText::describe(KeychainError::withStatus(-1, "%@ %1")),
            "Der Schlüsselbund hat einen unbekannten Fehler gemeldet (-1: %@ %1).");
}

// Whatever the broker's case, the user reads a sentence; the wire code
// ("request_expired") is for agents only.
TEST(ErrorText, NoBrokerCaseShowsItsWireCode) {
  ScopedPreferences preferences;
  // Every case of BrokerError is checked, so a newly added case needs a sentence in every table
  // before this passes.
  for (const auto kind : vostrand::BrokerError::allCases) {
    const vostrand::BrokerError error(kind);
    SCOPED_TRACE(error.code());
    const QString message = ErrorText::describe(error);
    expectASentenceInEveryLanguage(message, preferences);
    for (const QString& shown : shownInEveryLanguage(message, preferences)) {
      // The wire code, such as "request_expired", must not appear in the shown text.
      EXPECT_FALSE(shown.contains(QString::fromStdString(error.code()))) << shown.toStdString();
      EXPECT_FALSE(shown.contains(QStringLiteral("Broker"), Qt::CaseInsensitive)) << shown.toStdString();
    }
  }
  // The loop leaves the preference on the last supported code, yet describe still gives the Dutch
  // key, which is how the window stores the message.
  EXPECT_EQ(ErrorText::describe(vostrand::BrokerError(vostrand::BrokerError::requestExpired)),
            "Dit koppelverzoek is verlopen. Laat de agent opnieuw om koppeling vragen.");
}

TEST(ErrorText, AServerThatCannotListenSaysWhyWithoutItsSocketNumber) {
  ScopedPreferences preferences;
  // EADDRINUSE has a sentence of its own that names the likely cause.
  const QString inUse = ErrorText::describe(vostrand::LocalAPIError(vostrand::LocalAPIError::cannotListen, EADDRINUSE));
  EXPECT_EQ(inUse,
            "De agentserver kan niet starten: zijn poort is al in gebruik, misschien door een tweede Pelmora. Sluit dat "
            "programma en start Pelmora opnieuw.");
  expectASentenceInEveryLanguage(inUse, preferences);
  preferences->setLanguage("en");
  // Any other errno falls back to the system's description of it, here "Permission denied", in
  // parentheses, never its number.
  EXPECT_EQ(ErrorText::describe(vostrand::LocalAPIError(vostrand::LocalAPIError::cannotListen, EACCES)),
            "The agent server cannot start (Permission denied).");
}

}  // namespace
}  // namespace pelmora::testing
