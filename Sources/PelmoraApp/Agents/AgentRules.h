#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/UUID.h"

// The rules of the agents page that do not depend on widgets: the name of a
// new agent, its client profile, what an agent may use, and how the grant
// controls read and change a grant.
namespace pelmora::AgentRules {

// The length limit of names from outside wherever the page shows them.
inline constexpr std::int64_t displayLimit = 160;
// The longest agent name, in user-perceived characters.
inline constexpr std::size_t maximumNameLength = 64;

// The name with white space and line breaks removed from both ends.
QString trimmedName(const QString& name);
// Trimmed: 1 to 64 user-perceived characters, none of them a control or
// format character (tabs, line breaks, zero-width joiners and other invisible
// characters are refused).
bool validAddName(const QString& name);

// A new client profile: the first 8 characters of a random UUID, lower-cased.
QString newProfile();

// The accounts the agent could ask codes for at `now`: accounts with agent
// access on, whose grant is automatic or confirm and has not expired. Grants
// for accounts that are gone do not count; a paused agent counts the same.
int usableAccountCount(const vostrand::AgentRecord& agent, const std::vector<vostrand::OTPAccount>& accounts,
                       vostrand::Date now);

// The agent's grant for the account, if it has one.
const vostrand::AgentGrant* grant(const vostrand::AgentRecord& agent, const vostrand::UUID& accountID);
// The mode the controls show: the grant's, or deny without a grant.
vostrand::GrantMode shownMode(const vostrand::AgentRecord& agent, const vostrand::UUID& accountID);
// The expiry stored with a newly chosen mode: the grant's own (possibly none)
// when the new mode is not deny and a grant exists; none otherwise, so a switch
// between automatic and confirm keeps the expiry and deny always drops it.
std::optional<vostrand::Date> expiryForMode(const vostrand::AgentRecord& agent, const vostrand::UUID& accountID,
                                            vostrand::GrantMode chosen);
// The mode stored with a newly chosen expiry: the grant's, or deny.
vostrand::GrantMode modeForExpiry(const vostrand::AgentRecord& agent, const vostrand::UUID& accountID);
// The expiry menu takes choices for an account with agent access and a grant
// that is not deny.
bool expiryMenuEnabled(const vostrand::AgentRecord& agent, const vostrand::OTPAccount& account);

// The expiry choices, in the menu's order: a key of the string tables and the
// seconds from the moment of the choice (none: no expiry).
struct ExpiryChoice {
  const char* title;
  std::optional<double> seconds;
};
const std::vector<ExpiryChoice>& expiryChoices();

}  // namespace pelmora::AgentRules
