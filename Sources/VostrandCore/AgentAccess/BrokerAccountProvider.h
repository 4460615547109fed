#pragma once

#include <optional>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/UUID.h"

namespace vostrand {

// Where the agent broker reads accounts. The broker calls it while holding its
// own lock, so an implementation must never call back into the broker.
class BrokerAccountProvider {
 public:
  virtual ~BrokerAccountProvider() = default;

  // All accounts, in the provider's own order. May throw.
  virtual std::vector<OTPAccount> accounts() = 0;
  // The account with that id, or none. May throw.
  virtual std::optional<OTPAccount> account(const UUID& id) = 0;
};

}  // namespace vostrand
