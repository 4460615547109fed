/*
 * Turns the raw audit log into what the agents page shows: the filter choices, one agent's
 * filtered events, a label for each result, the card kind for each event, and the key label of a
 * code event. listed and kind share the "otp" action string, so the codes filter and the code card
 * agree on which events are codes.
 */
#include "PelmoraApp/Agents/AuditPresentation.h"

#include <algorithm>
#include <string_view>

#include "PelmoraApp/Model/L10n.h"

namespace pelmora::AuditPresentation {

using vostrand::AuditEvent;

namespace {

constexpr std::string_view kCodeAction = "otp";

}  // namespace

QString allFilter() { return QString::fromUtf8(L10n::key("Alles")); }
QString codesFilter() { return QString::fromUtf8(L10n::key("Codes")); }
QString otherFilter() { return QString::fromUtf8(L10n::key("Overig")); }

const std::vector<QString>& filters() {
  static const std::vector<QString> all{allFilter(), codesFilter(), otherFilter()};
  return all;
}

std::vector<const AuditEvent*> listed(const std::vector<AuditEvent>& log, const vostrand::UUID& agentID,
                                      const QString& filter, std::size_t limit) {
  const std::vector<QString>& known = filters();
  // The filter is matched against filters() by position, so the order there must stay all, codes,
  // other.
  const bool all = filter == known[0];
  const bool codes = filter == known[1];
  const bool other = filter == known[2];
  std::vector<const AuditEvent*> out;
  if (!all && !codes && !other) return out;
  out.reserve(std::min(limit, log.size()));
  for (const AuditEvent& event : log) {
    // The limit is checked before each event, so the scan stops after the limit-th match; a limit
    // of 0 gives an empty list.
    if (out.size() >= limit) break;
    if (!event.agentID || *event.agentID != agentID) continue;
    const bool isCode = event.action == kCodeAction;
    if ((codes && !isCode) || (other && isCode)) continue;
    out.push_back(&event);
  }
  return out;
}

const char* eventDescription(const AuditEvent& event) {
  static const std::pair<std::string_view, const char*> labels[] = {
      {"issued", L10n::key("Code verstrekt")},
      {"listed", L10n::key("Accounts bekeken")},
      {"pending", L10n::key("Koppelverzoek")},
      {"approved", L10n::key("Gekoppeld")},
      {"user_denied", L10n::key("Geweigerd")},
      {"account_not_authorized", L10n::key("Geweigerd")},
      {"approval_denied", L10n::key("Geweigerd")},
      {"request_expired", L10n::key("Verlopen verzoek")},
      {"replay_detected", L10n::key("Dubbel verzoek")},
      {"bad_request", L10n::key("Ongeldig verzoek")},
  };
  for (const auto& [result, label] : labels) {
    // The first entry whose result matches wins; several denial results share one label.
    if (event.result == result) return label;
  }
  return L10n::key("Verzoek geweigerd");
}

Kind kind(const AuditEvent& event) {
  if (event.action == "accounts" && event.result == "listed") return Kind::accountsListing;
  if (event.action == kCodeAction) return Kind::code;
  return Kind::plain;
}

std::optional<std::string> keyLabel(const AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts) {
  // The first recorded account is the key even when more were recorded. Only an event without one
  // reads the current accounts, where label() is computed from the account.
  if (event.accounts && !event.accounts->empty()) return event.accounts->front().label;
  if (event.accountID) {
    for (const auto& account : accounts) {
      if (account.id == *event.accountID) return account.label();
    }
  }
  return std::nullopt;
}

// For example, 5 accounts give 5 × 24 = 120 points; from 10 accounts on (240) the height stays at
// 220.
double accountListHeight(std::size_t count) { return std::min(static_cast<double>(count) * 24.0, 220.0); }

}  // namespace pelmora::AuditPresentation
