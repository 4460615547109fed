#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/UUID.h"

// How the agents page reads the audit log: which of an agent's events it
// lists, the short label of each outcome, and what the detail card of one
// event shows.
namespace pelmora::AuditPresentation {

// The most rows the list shows (the newest, after filtering).
inline constexpr std::size_t rowLimit = 50;

// The filter choices, string-table keys that are also the filter's values.
QString allFilter();    // "Alles": every event of the agent
QString codesFilter();  // "Codes": action "otp"
QString otherFilter();  // "Overig": any other action
const std::vector<QString>& filters();

// The events of the agent (events without an agent never) that pass the
// filter, in the log's order (newest first), at most `limit`. An unknown
// filter lets nothing pass.
std::vector<const vostrand::AuditEvent*> listed(const std::vector<vostrand::AuditEvent>& log,
                                                const vostrand::UUID& agentID, const QString& filter,
                                                std::size_t limit = rowLimit);

// The outcome's label by the event's result alone, a string-table key; every
// result the page does not name reads "Verzoek geweigerd".
const char* eventDescription(const vostrand::AuditEvent& event);

// What the detail card adds below the title and the time.
enum class Kind {
  accountsListing,  // action "accounts" with result "listed": the accounts the agent was shown
  code,             // action "otp", whatever the result: the key
  plain,            // nothing more
};
Kind kind(const vostrand::AuditEvent& event);

// The key of a code event: the label recorded with the event when it has one,
// else the current label of the account it names, else none.
std::optional<std::string> keyLabel(const vostrand::AuditEvent& event,
                                    const std::vector<vostrand::OTPAccount>& accounts);

// The height of the list of n shown accounts: 24 points a row, at most 220.
double accountListHeight(std::size_t count);

}  // namespace pelmora::AuditPresentation
