/*
 * Turns the core's errors into text for the user. describe picks a case by the error's dynamic
 * type: keychain, broker or local API errors, with any other error falling back to its own
 * description. Most cases return a string-table key, wrapped without lookup so that it is
 * translated when shown. Cases that carry a detail, such as an unknown keychain status or a
 * socket's message, are looked up here with that detail filled in. The keychain's
 * interactionNotAllowed status and the broker's keychainLocked case share one locked-keyring
 * sentence.
 */
#include "PelmoraApp/Model/ErrorText.h"

#include <cerrno>
#include <system_error>

#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/LocalAPI/LocalAPIError.h"

namespace pelmora::ErrorText {

namespace {

// Wraps the key as it stands; no translation happens here.
QString keyText(const char* key) { return QString::fromUtf8(key); }

// Shared by the keychain and broker paths, so a locked keyring reads the same whichever one
// reports it.
const char* lockedKeyring() {
  return L10n::key(
      "De sleutelbos is vergrendeld. Ontgrendel hem, bijvoorbeeld in Wachtwoorden en sleutels of door opnieuw in te loggen, en probeer het opnieuw.");
}

// The broker's cases are wire codes for agents; the model meets only a few of
// them (administration of agents that went away, a pairing that expired, no
// broker at all), and none of them is a name for the user.
QString broker(const vostrand::BrokerError& error) {
  using vostrand::BrokerError;
  // Any broker case not listed falls to the generic sentence under default.
  switch (error.kind()) {
    case BrokerError::agentUnknown: return keyText(L10n::key("Deze agent bestaat niet meer."));
    case BrokerError::accountUnknown: return keyText(L10n::key("Dit account bestaat niet meer."));
    case BrokerError::accountNotAuthorized:
      return keyText(L10n::key("Zet agenttoegang eerst aan via ⋯ bij de code."));
    case BrokerError::requestExpired:
      return keyText(L10n::key("Dit koppelverzoek is verlopen. Laat de agent opnieuw om koppeling vragen."));
    case BrokerError::keychainLocked: return keyText(lockedKeyring());
    case BrokerError::internalError: return keyText(L10n::key("De agentserver is niet actief. Start Pelmora opnieuw."));
    default: return keyText(L10n::key("Deze agentbewerking kon niet worden uitgevoerd."));
  }
}

// The socket's error number means nothing to the user; a port already taken,
// most often by a second Pelmora, is something they can act on.
QString localAPI(const vostrand::LocalAPIError& error) {
  // A port in use gets its own advice. Any other error number is turned into the system's message
  // through generic_category and filled into the agent.server.failed entry.
  if (error.errorNumber() == EADDRINUSE) {
    return keyText(
        L10n::key("De agentserver kan niet starten: zijn poort is al in gebruik, misschien door een tweede Pelmora. Sluit dat programma en start Pelmora opnieuw."));
  }
  return L10n::tr("agent.server.failed", QString::fromStdString(std::generic_category().message(error.errorNumber())));
}

}  // namespace

QString keychain(const vostrand::KeychainError& error) {
  namespace KeychainStatus = vostrand::KeychainStatus;
  // An unreadable item is told by its kind, before its status code is looked at.
  if (error.kind() == vostrand::KeychainError::unreadableItem) {
    return keyText(L10n::key("Keychain-item kan niet worden gelezen."));
  }
  switch (error.code()) {
    case KeychainStatus::interactionNotAllowed: return keyText(lockedKeyring());
    case KeychainStatus::authFailed:
      return keyText(
          L10n::key("De sleutelbos heeft de toegang geweigerd: de vraag om toestemming is geannuleerd of afgewezen. Probeer het opnieuw en sta Pelmora toe als de sleutelbos erom vraagt."));
    case KeychainStatus::itemNotFound:
      return keyText(L10n::key(
          "Dit item staat niet (meer) in de sleutelbos. Misschien heeft een ander programma het verwijderd."));
    case KeychainStatus::noDefaultCollection:
      return keyText(L10n::key("Er is geen standaardsleutelbos om in te bewaren. Maak er een aan, bijvoorbeeld in Wachtwoorden en sleutels, en probeer het opnieuw."));
    case KeychainStatus::noSecretService:
      return keyText(L10n::key("Er draait geen sleutelbosdienst (Secret Service). Start de sleutelbos van je bureaublad, zoals gnome-keyring of KWallet, en probeer het opnieuw."));
    case KeychainStatus::noSessionBus:
      return keyText(L10n::key("Pelmora kan de sleutelbos niet bereiken omdat er geen sessiebus (D-Bus) is. Start Pelmora vanuit je bureaubladsessie."));
    default: break;
  }
  // The fallback keeps the raw code and appends the platform's message when there is one; code 42
  // with message "x" gives "42: x", and an empty message gives just "42".
  QString detail = QString::number(error.code());
  if (!error.platformMessage().empty()) {
    detail += QStringLiteral(": ") + QString::fromStdString(error.platformMessage());
  }
  return L10n::tr("keychain.status.unknown", detail);
}

QString describe(const vostrand::Error& error) {
  // The casts are tried in a fixed order, so an error that matched more than one type would take
  // the first branch it matches.
  if (const auto* keychainError = dynamic_cast<const vostrand::KeychainError*>(&error)) return keychain(*keychainError);
  if (const auto* brokerError = dynamic_cast<const vostrand::BrokerError*>(&error)) return broker(*brokerError);
  if (const auto* apiError = dynamic_cast<const vostrand::LocalAPIError*>(&error)) return localAPI(*apiError);
  return QString::fromStdString(error.errorDescription());
}

}  // namespace pelmora::ErrorText
