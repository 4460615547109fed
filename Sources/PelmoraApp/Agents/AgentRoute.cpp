/*
 * Maps each detail tab to its string-table key and back; the reverse lookup tries both tabs in
 * order, so only an exact key match gives a tab.
 */
#include "PelmoraApp/Agents/AgentRoute.h"

#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

QString agentDetailTabRawValue(AgentDetailTab tab) {
  switch (tab) {
    case AgentDetailTab::access: return QString::fromUtf8(L10n::key("Toegang"));
    case AgentDetailTab::audit: return QString::fromUtf8(L10n::key("Audit"));
  }
  return {};
}

std::optional<AgentDetailTab> agentDetailTabFromRawValue(const QString& raw) {
  for (AgentDetailTab tab : {AgentDetailTab::access, AgentDetailTab::audit}) {
    if (agentDetailTabRawValue(tab) == raw) return tab;
  }
  return std::nullopt;
}

}  // namespace pelmora
