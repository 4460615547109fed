/*
 * Applies the agent rules to plain model values: name checks on the trimmed UTF-8 text, grant
 * lookups by account identifier in the agent's grant map, and the fixed list of expiry choices.
 * Every grant helper goes through grant(), so a missing grant reads the same as deny in the count,
 * the shown mode and the expiry menu.
 */
#include "PelmoraApp/Agents/AgentRules.h"

#include <unicode/uchar.h>

#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora::AgentRules {

using vostrand::AgentGrant;
using vostrand::AgentRecord;
using vostrand::GrantMode;
using vostrand::UUID;

QString trimmedName(const QString& name) {
  return QString::fromStdString(vostrand::Unicode::trimmed(name.toStdString()));
}

bool validAddName(const QString& name) {
  const std::string trimmed = vostrand::Unicode::trimmed(name.toStdString());
  if (trimmed.empty()) return false;
  // The length check runs before the per-character scan, so a name with more than
  // maximumNameLength graphemes fails without being decoded.
  if (vostrand::Unicode::graphemeCount(trimmed) > maximumNameLength) return false;
  for (const char32_t c : vostrand::Unicode::decodeUTF8(trimmed)) {
    const auto category = vostrand::Unicode::generalCategory(c);
    // Any single code point in ICU's control or format category refuses the whole name, wherever
    // it stands in it.
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
  }
  return true;
}

QString newProfile() {
  // Lower-casing keeps the profile the same whatever case uuidString uses for its hexadecimal
  // digits.
  return QString::fromStdString(UUID::random().uuidString()).left(8).toLower();
}

int usableAccountCount(const AgentRecord& agent, const std::vector<vostrand::OTPAccount>& accounts,
                       vostrand::Date now) {
  int count = 0;
  for (const auto& account : accounts) {
    if (!account.agentAccess) continue;
    const AgentGrant* granted = grant(agent, account.id);
    // An account without a grant or with a deny grant never counts, even with agent access on.
    if (!granted || granted->mode == GrantMode::deny) continue;
    // An expiry equal to now already counts as expired: only an expiry strictly later than now
    // keeps the account usable.
    if (granted->expiresAt && !(*granted->expiresAt > now)) continue;
    ++count;
  }
  return count;
}

const AgentGrant* grant(const AgentRecord& agent, const UUID& accountID) {
  const auto found = agent.grants.find(accountID);
  return found == agent.grants.end() ? nullptr : &found->second;
}

GrantMode shownMode(const AgentRecord& agent, const UUID& accountID) {
  const AgentGrant* granted = grant(agent, accountID);
  return granted ? granted->mode : GrantMode::deny;
}

std::optional<vostrand::Date> expiryForMode(const AgentRecord& agent, const UUID& accountID, GrantMode chosen) {
  const AgentGrant* granted = grant(agent, accountID);
  if (chosen == GrantMode::deny || !granted) return std::nullopt;
  return granted->expiresAt;
}

GrantMode modeForExpiry(const AgentRecord& agent, const UUID& accountID) { return shownMode(agent, accountID); }

bool expiryMenuEnabled(const AgentRecord& agent, const vostrand::OTPAccount& account) {
  const AgentGrant* granted = grant(agent, account.id);
  return account.agentAccess && granted && granted->mode != GrantMode::deny;
}

const std::vector<ExpiryChoice>& expiryChoices() {
  // Built once on the first call and shared after that. The seconds are 1 hour = 3600, 1 day = 24
  // × 3600 = 86400 and 7 days = 7 × 86400 = 604800.
  static const std::vector<ExpiryChoice> choices{
      {L10n::key("Geen vervaldatum"), std::nullopt},
      {L10n::key("1 uur"), 3600.0},
      {L10n::key("1 dag"), 86400.0},
      {L10n::key("7 dagen"), 604800.0},
  };
  return choices;
}

}  // namespace pelmora::AgentRules
