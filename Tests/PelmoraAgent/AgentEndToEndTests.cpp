// pelmora-agent as a program against the real broker and local API
// (pelmora-test-broker, in-memory keychain): pinning, pairing, account lists
// and codes under every kind of grant, and agents that are paused or revoked.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>

#include "PelmoraAgent/AgentClient.h"
#include "PelmoraAgent/AgentTestSupport.h"
#include "Support/FakeClock.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/UUID.h"

using namespace pelmora::testing;
using pelmora::AgentClient;
using pelmora::ClientError;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string pinnedText = "Pelmora-server geverifieerd en vastgezet.\n";
const std::string pairedText = "Gekoppeld. Stel nu accountrechten in Pelmora in.";
const std::string linkA = "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example";
const std::string linkB = "otpauth://totp/Forge:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Forge&digits=8&period=60&algorithm=SHA256";
const std::string linkC = "otpauth://totp/Closed:carol?secret=MFRGGZDFMZTWQ2LK&issuer=Closed";

// A running pelmora-test-broker, driven over its standard input.
class Broker {
 public:
  explicit Broker(double approvalTimeout = 60)
      : process_({PELMORA_TEST_BROKER_PROGRAM, "--approval-timeout", std::to_string(approvalTimeout)}, {}) {
    const auto line = process_.readLine();
    if (!line) throw std::runtime_error("the test broker did not start");
    const json listening = json::parse(*line);
    port_ = listening.at("port").get<int>();
    fingerprint_ = listening.at("fingerprint").get<std::string>();
  }
  ~Broker() {
    if (!stopped_) stop();
  }

  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& fingerprint() const { return fingerprint_; }

  // Sends one command and returns its answer; event lines met on the way are kept.
  json command(const json& request) {
    process_.write(request.dump() + "\n");
    for (;;) {
      const auto line = process_.readLine();
      if (!line) throw std::runtime_error("no answer to " + request.dump());
      json answer = json::parse(*line);
      if (answer.contains("event")) {
        events_.push_back(answer);
        continue;
      }
      if (!answer.value("ok", false)) throw std::runtime_error(request.dump() + " failed: " + *line);
      return answer;
    }
  }

  std::string addAccount(const std::string& link, bool agentAccess = true) {
    return command({{"command", "add-account"}, {"uri", link}, {"agent_access", agentAccess}})["id"];
  }
  void grant(const std::string& agent, const std::string& account, const std::string& mode) {
    command({{"command", "grant"}, {"agent_id", agent}, {"account_id", account}, {"mode", mode}, {"expires_at", nullptr}});
  }
  const std::vector<json>& events() const { return events_; }

  void stop() {
    stopped_ = true;
    process_.write("{\"command\":\"quit\"}\n");
    process_.finish();
  }

 private:
  ChildProcess process_;
  int port_ = 0;
  std::string fingerprint_;
  std::vector<json> events_;
  bool stopped_ = false;
};

class EndToEnd : public ::testing::Test {
 protected:
  TemporaryDirectory temporary;
  fs::path store = temporary.path() / "agent";

  std::map<std::string, std::optional<std::string>> environment(const Broker& broker) const {
    return {{"PELMORA_AGENT_DIRECTORY", store.string()}, {"PELMORA_AGENT_BASE_URL", broker.baseURL()}};
  }

  ChildProcess::Result agent(const Broker& broker, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PELMORA_AGENT_PROGRAM);
    ChildProcess process(arguments, environment(broker));
    return process.finish();
  }

  // Pins the broker, pairs under the name and lets the broker decide; returns
  // the agent's id (empty when refused) and what the agent printed and exited with.
  struct Pairing {
    std::string agentID;
    std::string pairingLine;
    ChildProcess::Result result;
  };
  Pairing pair(Broker& broker, const std::string& name, std::optional<bool> approve,
               const std::vector<std::string>& profile = {}) {
    std::vector<std::string> arguments{PELMORA_AGENT_PROGRAM};
    arguments.insert(arguments.end(), profile.begin(), profile.end());
    arguments.push_back("pair");
    arguments.push_back(name);
    ChildProcess process(arguments, environment(broker));
    Pairing pairing;
    pairing.pairingLine = process.readLine().value_or("");
    const json pending = broker.command({{"command", "pending"}})["pairings"];
    for (const json& entry : pending) {
      if (approve && pairing.pairingLine.find(entry["id"].get<std::string>()) != std::string::npos) {
        broker.command({{"command", "decide"}, {"pairing_id", entry["id"]}, {"approve", *approve}});
        pairing.agentID = entry["agent_id"];
      }
    }
    pairing.result = process.finish();
    return pairing;
  }

  std::string pairedAgent(Broker& broker) {
    const auto pinned = agent(broker, {"pin-server", broker.fingerprint()});
    EXPECT_EQ(pinned.status, 0) << pinned.err;
    const Pairing pairing = pair(broker, "Agent", true);
    EXPECT_EQ(pairing.result.status, 0) << pairing.result.err;
    return pairing.agentID;
  }
};

TEST_F(EndToEnd, PinServer) {
  Broker broker;
  std::string upper = broker.fingerprint();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = broker.fingerprint();
  wrong[0] = wrong[0] == '0' ? '1' : '0';

  auto result = agent(broker, {"pin-server", wrong});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Serverafdruk komt niet overeen met Pelmora.\n");
  EXPECT_FALSE(fs::exists(store / "server-pin.bin"));

  for (const std::string& typed : {broker.fingerprint(), upper}) {
    result = agent(broker, {"pin-server", typed});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, pinnedText);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(fs::file_size(store / "server-pin.bin"), 32u);
  EXPECT_EQ(fs::status(store).permissions(), fs::perms::owner_all);

  // Another server (as after a reinstall with a new key): refused without --replace.
  Broker other;
  result = agent(other, {"pin-server", other.fingerprint()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Er staat al een andere serverafdruk vast. Controleer de nieuwe afdruk en gebruik daarna "
            "`pin-server <vingerafdruk> --replace`.\n");
  // Answers of the other server do not carry the pinned key.
  EXPECT_EQ(pair(broker, "Agent", false).result.status, 1);  // leaves an identity behind
  result = agent(other, {"accounts"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Brokerhandtekening ontbreekt of is ongeldig.\n");

  result = agent(other, {"pin-server", other.fingerprint(), "--replace"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, pinnedText);
  result = agent(other, {"accounts"});
  EXPECT_EQ(result.err, "Broker 401: agent_unknown\n");
  for (const auto& entry : fs::directory_iterator(store)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".server-pin-")) << entry.path();
  }
}

TEST_F(EndToEnd, PairApprovedThenSameIdentityAgain) {
  Broker broker;
  ASSERT_EQ(agent(broker, {"--profile", "deadbeef", "pin-server", broker.fingerprint()}).status, 0);
  const Pairing pairing = pair(broker, "  Claude 'Code' ", true, {"--profile", "deadbeef"});
  EXPECT_EQ(pairing.result.status, 0) << pairing.result.err;
  EXPECT_EQ(pairing.result.out, pairedText + "\n");
  EXPECT_EQ(pairing.result.err, "");

  const json agents = broker.command({{"command", "agents"}})["agents"];
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]["id"], pairing.agentID);
  EXPECT_EQ(pairing.pairingLine, "Koppelverzoek " + pairing.pairingLine.substr(14, 36) +
                                     " verzonden. Vergelijk sleutelafdruk " + agents[0]["fingerprint"].get<std::string>() +
                                     " in Pelmora voordat je goedkeurt.");
  EXPECT_EQ(fs::status(store / "profiles" / "deadbeef").permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(store / "identity.json"));

  // Pairing again (after the user removed the agent) keeps the agent's key: the
  // same fingerprint, the same agent id.
  broker.command({{"command", "revoke"}, {"agent_id", pairing.agentID}});
  const Pairing again = pair(broker, "Claude", false, {"--profile", "deadbeef"});
  EXPECT_EQ(again.pairingLine.substr(50), pairing.pairingLine.substr(50));
  EXPECT_EQ(again.result.status, 1);
  EXPECT_EQ(again.result.err, "Koppeling geweigerd.\n");
  EXPECT_EQ(again.agentID, pairing.agentID);
}

TEST_F(EndToEnd, PairRefused) {
  Broker broker;
  ASSERT_EQ(agent(broker, {"pin-server", broker.fingerprint()}).status, 0);
  const Pairing pairing = pair(broker, "Agent", false);
  EXPECT_TRUE(pairing.pairingLine.starts_with("Koppelverzoek ")) << pairing.pairingLine;
  EXPECT_EQ(pairing.result.status, 1);
  EXPECT_EQ(pairing.result.out, "");
  EXPECT_EQ(pairing.result.err, "Koppeling geweigerd.\n");
  EXPECT_TRUE(broker.command({{"command", "agents"}})["agents"].empty());
}

// The agent asks 60 times, 2 seconds apart, then gives up: two minutes, which
// the client's clock lets pass at once here; the broker and its API are real.
TEST_F(EndToEnd, PairExpiresWithoutDecision) {
  Broker broker;
  ASSERT_EQ(agent(broker, {"pin-server", broker.fingerprint()}).status, 0);
  const ScopedEnvironment directory("PELMORA_AGENT_DIRECTORY", store.string());
  const ScopedEnvironment baseURL("PELMORA_AGENT_BASE_URL", broker.baseURL());
  FakeClock clock(vostrand::Date::now().secondsSince1970);  // the broker checks the request's time
  const double start = clock.uptime();
  std::ostringstream out;
  try {
    AgentClient::pair("Agent", std::nullopt, out, clock);
    ADD_FAILURE() << "paired without a decision";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), ClientError::server);
    EXPECT_STREQ(error.what(), "Koppelverzoek verlopen.");
  }
  EXPECT_EQ(clock.uptime() - start, AgentClient::pairingPollLimit * AgentClient::pairingPollPauseSeconds);
  EXPECT_TRUE(out.str().starts_with("Koppelverzoek ")) << out.str();
  EXPECT_EQ(broker.command({{"command", "pending"}})["pairings"].size(), 1u) << "still waiting at the broker";
}

TEST_F(EndToEnd, PairWithoutPinDeliversTheRequestThenFails) {
  Broker broker;
  const auto result = agent(broker, {"pair", "Agent"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Broker niet geverifieerd. Vergelijk de serverafdruk in Pelmora en voer eerst `pelmora-agent pin-server "
            "<vingerafdruk>` uit.\n");
  EXPECT_EQ(broker.command({{"command", "pending"}})["pairings"].size(), 1u);
}

TEST_F(EndToEnd, AccountsShowsOnlyLiveGrants) {
  Broker broker;
  const std::string a = broker.addAccount(linkA);
  const std::string b = broker.addAccount(linkB);
  const std::string closed = broker.addAccount(linkC, false);
  const std::string agentID = pairedAgent(broker);

  auto result = agent(broker, {"accounts"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"accounts\":[]}\n");

  broker.grant(agentID, a, "auto");
  broker.grant(agentID, b, "confirm");
  result = agent(broker, {"accounts"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "{\"accounts\":[{\"id\":\"" + a + "\",\"issuer\":\"Example\",\"name\":\"alice\"},{\"id\":\"" +
                            b + "\",\"issuer\":\"Forge\",\"name\":\"bob\"}]}\n");

  broker.grant(agentID, b, "deny");
  result = agent(broker, {"accounts"});
  EXPECT_EQ(result.out, "{\"accounts\":[{\"id\":\"" + a + "\",\"issuer\":\"Example\",\"name\":\"alice\"}]}\n");

  result = agent(broker, {"otp", closed});
  EXPECT_EQ(result.err, "Broker 403: account_not_authorized\n");
  result = agent(broker, {"otp", vostrand::UUID::random().uuidString()});
  EXPECT_EQ(result.err, "Broker 403: account_not_authorized\n");
}

void expectCode(const ChildProcess::Result& result, const std::string& accountID, const std::string& link) {
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(result.out.ends_with("}\n")) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  const json printed = json::parse(result.out);
  EXPECT_EQ(printed.size(), 5u);
  EXPECT_EQ(printed["account_id"], accountID);
  const std::string requestID = printed["request_id"];
  EXPECT_EQ(vostrand::UUID::parse(requestID).value_or(vostrand::UUID{}).uuidString(), requestID);
  const auto account = vostrand::OTPAccount::fromURI(link);
  const auto expires = vostrand::Date::parseISO8601(printed["expires_at"].get<std::string>());
  ASSERT_TRUE(expires);
  EXPECT_EQ(printed["expires_at"], expires->iso8601());
  // The code is the one of the period that ends at "expires_at".
  EXPECT_EQ(printed["otp"], vostrand::TOTP::code(account, expires->adding(-1)));
  const std::int64_t remaining = printed["seconds_remaining"];
  EXPECT_GE(remaining, 1);
  EXPECT_LE(remaining, account.period);
}

TEST_F(EndToEnd, CodesUnderAutoAndConfirmGrants) {
  Broker broker;
  const std::string a = broker.addAccount(linkA);
  const std::string b = broker.addAccount(linkB);
  const std::string agentID = pairedAgent(broker);
  broker.grant(agentID, a, "auto");
  broker.grant(agentID, b, "confirm");

  expectCode(agent(broker, {"otp", a}), a, linkA);
  std::string lower = a;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  expectCode(agent(broker, {"otp", lower, "Deploy"}), a, linkA);
  EXPECT_TRUE(broker.events().empty());  // auto never asks

  broker.command({{"command", "approvals"}, {"answer", "allow"}});
  expectCode(agent(broker, {"otp", b, "Inloggen bij Forge"}), b, linkB);
  broker.command({{"command", "agents"}});  // collects the approval event printed meanwhile
  ASSERT_EQ(broker.events().size(), 1u);
  EXPECT_EQ(broker.events()[0]["purpose"], "Inloggen bij Forge");
  EXPECT_EQ(broker.events()[0]["account_id"], b);

  broker.command({{"command", "approvals"}, {"answer", "deny"}});
  const auto denied = agent(broker, {"otp", b});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.err, "Broker 403: approval_denied\n");
}

TEST_F(EndToEnd, ConfirmWithoutAnswerTimesOut) {
  Broker broker(1);
  const std::string b = broker.addAccount(linkB);
  const std::string agentID = pairedAgent(broker);
  broker.grant(agentID, b, "confirm");
  broker.command({{"command", "approvals"}, {"answer", "none"}});
  const auto result = agent(broker, {"otp", b});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Broker 403: approval_denied\n");
}

TEST_F(EndToEnd, PausedAndRevokedAgents) {
  Broker broker;
  const std::string a = broker.addAccount(linkA);
  const std::string agentID = pairedAgent(broker);
  broker.grant(agentID, a, "auto");

  broker.command({{"command", "set-enabled"}, {"agent_id", agentID}, {"enabled", false}});
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"otp", a}, {"accounts"}}) {
    const auto result = agent(broker, arguments);
    EXPECT_EQ(result.status, 1) << arguments[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Broker 401: agent_disabled\n") << arguments[0];
  }
  broker.command({{"command", "set-enabled"}, {"agent_id", agentID}, {"enabled", true}});
  expectCode(agent(broker, {"otp", a}), a, linkA);

  broker.command({{"command", "revoke"}, {"agent_id", agentID}});
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"otp", a}, {"accounts"}}) {
    const auto result = agent(broker, arguments);
    EXPECT_EQ(result.status, 1) << arguments[0];
    EXPECT_EQ(result.err, "Broker 401: agent_unknown\n") << arguments[0];
  }
}

TEST_F(EndToEnd, ApplicationNotRunning) {
  Broker broker;
  const std::string agentID = pairedAgent(broker);
  broker.stop();
  const auto result = agent(broker, {"accounts"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("onnect"), std::string::npos) << result.err;
}

}  // namespace
