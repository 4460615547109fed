#pragma once

#include <QString>

#include <optional>

#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// What the agents page shows: one agent's detail, the overview, or the flow
// that pairs a new agent. Two routes are equal when they are the same kind
// and, for a detail, name the same agent.
struct AgentRoute {
  enum class Kind { detail, overview, add };

  Kind kind = Kind::overview;
  vostrand::UUID agentID;  // only for a detail

  static AgentRoute overview() { return AgentRoute{Kind::overview, {}}; }
  static AgentRoute add() { return AgentRoute{Kind::add, {}}; }
  static AgentRoute detail(const vostrand::UUID& agentID) { return AgentRoute{Kind::detail, agentID}; }

  bool isDetail() const { return kind == Kind::detail; }

  friend bool operator==(const AgentRoute& a, const AgentRoute& b) {
    return a.kind == b.kind && (a.kind != Kind::detail || a.agentID == b.agentID);
  }
};

// The two tabs of an agent's detail, in this order.
enum class AgentDetailTab { access, audit };

// "Toegang" and "Audit": the tab's title, a string-table key.
QString agentDetailTabRawValue(AgentDetailTab tab);
// Exactly one of the two raw values, else none.
std::optional<AgentDetailTab> agentDetailTabFromRawValue(const QString& raw);

}  // namespace pelmora
