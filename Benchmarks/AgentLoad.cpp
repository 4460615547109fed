// A paired agent that asks the running application for codes in a loop, for
// scripts/bench-agent-memory.sh.
//
//   AgentLoad seed KEY-FILE   stores, in the application's own keychain, one
//                             account with agent access and one agent with an
//                             automatic grant for it, and writes the agent's
//                             id and key to KEY-FILE (owner-only)
//   AgentLoad run KEY-FILE N  sends N signed code requests to 127.0.0.1:38423,
//                             each after a fresh challenge, and prints
//                             {"requests":N,"statuses":{"200":a,"429":b,...}}
//
// Past the broker's rate limits most answers are 429; every request is still
// authenticated against the stored agents and audited, as an agent that polls
// would make the application do.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Clock.h"
#include "VostrandCore/Keychain/Vault.h"

using namespace vostrand;
using pelmora::testing::TestAgent;

namespace {

constexpr std::uint16_t port = 38423;

int seed(const std::string& keyFile) {
  Vault& vault = Vault::shared();
  const OTPAccount account(UUID::random(), "Load", "agent", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, true);
  vault.add(account);
  TestAgent agent;
  AgentRecord record{agent.id, "Load agent", agent.publicKey(), SystemClock::shared().now(), true, {}};
  record.grants[account.id] = AgentGrant{GrantMode::auto_, std::nullopt};
  std::vector<AgentRecord> agents = vault.loadAgents();
  agents.push_back(record);
  vault.saveAgents(agents);

  const nlohmann::json identity{{"agent_id", agent.id.uuidString()},
                                {"account_id", account.id.uuidString()},
                                {"key", Base64::encode(agent.key.raw())}};
  std::ofstream(keyFile) << identity.dump() << "\n";
  ::chmod(keyFile.c_str(), 0600);
  return 0;
}

int run(const std::string& keyFile, long count) {
  nlohmann::json identity;
  std::ifstream(keyFile) >> identity;
  TestAgent agent;
  agent.id = *UUID::parse(identity.at("agent_id").get<std::string>());
  agent.key = *Ed25519PrivateKey::fromRaw(*Base64::decode(identity.at("key").get<std::string>()));
  const UUID account = *UUID::parse(identity.at("account_id").get<std::string>());

  std::map<int, long> statuses;
  for (long i = 0; i < count; ++i) {
    const auto challenge = pelmora::testing::parseResponse(
        pelmora::testing::roundTrip(port, pelmora::testing::requestText(port, "GET", "/v1/challenge")));
    if (!challenge || challenge->status != 200) {
      ++statuses[challenge ? challenge->status : 0];
      continue;
    }
    const auto session = UUID::parse(nlohmann::json::parse(challenge->body).at("session_id").get<std::string>());
    const auto now = static_cast<std::int64_t>(SystemClock::shared().now().secondsSince1970);
    const std::string body = TestAgent::text(agent.request("otp", account, *session, now, "Load"));
    const auto reply = pelmora::testing::parseResponse(
        pelmora::testing::roundTrip(port, pelmora::testing::requestText(port, "POST", "/v1/otp", body)));
    ++statuses[reply ? reply->status : 0];
  }
  nlohmann::json counted = nlohmann::json::object();
  for (const auto& [status, n] : statuses) counted[std::to_string(status)] = n;
  std::cout << nlohmann::json{{"requests", count}, {"statuses", counted}}.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "seed") return seed(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "run") return run(argv[2], std::atol(argv[3]));
  } catch (const std::exception& error) {
    std::cerr << "AgentLoad: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: AgentLoad seed KEY-FILE | AgentLoad run KEY-FILE N\n";
  return 2;
}
