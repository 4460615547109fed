#pragma once

#include <vector>

#include "VostrandCore/AgentAccess/AgentAccess.h"

namespace vostrand {

// Where the agent broker keeps its agents list and its audit log. The broker
// relies on these facts:
//  - a failed saveAgents leaves the stored list as it was;
//  - a failed saveAudit may already have stored the new log;
//  - a load after a successful save returns what was saved;
//  - the operations may be called while the broker holds its lock and never
//    call back into the broker.
class BrokerPersistence {
 public:
  virtual ~BrokerPersistence() = default;

  // The stored agents list; empty when nothing is stored. May throw.
  virtual std::vector<AgentRecord> loadAgents() = 0;
  // Replaces the stored list as a whole. May throw.
  virtual void saveAgents(const std::vector<AgentRecord>& agents) = 0;
  // The stored audit log, oldest first. May throw.
  virtual std::vector<AuditEvent> loadAudit() = 0;
  // Replaces the stored log as a whole. May throw.
  virtual void saveAudit(const std::vector<AuditEvent>& events) = 0;
};

}  // namespace vostrand
