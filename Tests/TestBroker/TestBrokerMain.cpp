// pelmora-test-broker: the agent broker and the local API without the
// application, for end-to-end tests and benchmarks of agents.
//
// It runs an AgentBroker and a LocalAPI over a Vault with the system clock,
// calls pendingPairings() once a second as the application does, and keeps
// every limit of the broker. Instead of a window it is driven through standard
// input and output, one JSON object per line.
//
// Usage:
//   pelmora-test-broker [--port N] [--approval-timeout SECONDS] [--keychain memory|secret-service]
//
//   --port N                  port on 127.0.0.1 (default 0: a free port)
//   --approval-timeout S      how long a confirm request waits for an answer before it is
//                             refused, as the application's 60 seconds (default 60)
//   --keychain memory         a keychain in memory, new at every start (default)
//   --keychain secret-service the user's Secret Service, under the service
//                             "org.pelmora.Pelmora.test-broker" (never the application's own items)
//
// Bad options print a usage line on standard error and exit with status 2; a
// failure to start (keychain, port) prints one line there and exits with 1.
//
// On start it prints one line:
//   {"event":"listening","port":N,"fingerprint":"<40 hex>","public_key":"<Base64>"}
//
// Then it reads one JSON command per line on standard input and answers each
// with exactly one line, {"ok":true,...} or {"ok":false,"error":"..."}, where
// the error is a broker error's code ("agent_unknown") or another error's
// description. A line that is not a JSON object with a known "command" is
// answered with an error too. Commands:
//
//   {"command":"add-account","uri":"otpauth://totp/...","agent_access":true}
//       -> {"ok":true,"id":"<UUID>"}
//   {"command":"accounts"}
//       -> {"ok":true,"accounts":[{"id","issuer","name","agent_access"}]}
//   {"command":"set-agent-access","account_id":"<UUID>","enabled":true}
//       as the application does it: when the flag changes, every agent's
//       grant for the account is cleared first
//   {"command":"pending"}
//       -> {"ok":true,"pairings":[{"id","agent_id","name" (as sent),"fingerprint"}]}
//   {"command":"decide","pairing_id":"<UUID>","approve":true}
//   {"command":"agents"}
//       -> {"ok":true,"agents":[{"id","name","fingerprint","enabled",
//                                "grants":{"<ACCOUNT-ID>":{"mode","expires_at"}}}]}
//          where expires_at is Unix seconds or null
//   {"command":"grant","agent_id":"<UUID>","account_id":"<UUID>","mode":"auto","expires_at":null}
//       mode "deny", "auto" or "confirm"; expires_at Unix seconds or null
//   {"command":"set-enabled","agent_id":"<UUID>","enabled":false}
//   {"command":"revoke","agent_id":"<UUID>"}
//   {"command":"approvals","answer":"allow"|"deny"|"none","delay":0}
//       how confirm requests that arrive afterwards are answered: after
//       "delay" seconds (optional, default 0). "none" (the setting before any
//       "approvals") lets them time out. A request whose answer would come
//       after the approval time-out is refused at the time-out.
//   {"command":"audit"}
//       -> {"ok":true,"events":[...]} newest first, each in the stored JSON form
//          of an audit event (id, timestamp, agentID, accountID, requestID,
//          action, policyDecision, approvalMode, result, accounts)
//   {"command":"clear-audit"}
//   {"command":"quit"}
//       answers, refuses any approval still waiting, and exits with status 0.
//
// End of input does the same as "quit". Events are printed as they happen:
//   {"event":"approval","agent_id":"<UUID>","account_id":"<UUID>","purpose":"..."}
//       once for every confirm request, before it is answered.
// Every line is flushed at once.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Support/InMemoryKeychain.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/SecretServiceKeychain.h"
#include "VostrandCore/Keychain/Vault.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"

namespace {

using nlohmann::json;
using namespace vostrand;

constexpr const char* usage =
    "Gebruik: pelmora-test-broker [--port N] [--approval-timeout SECONDS] [--keychain memory|secret-service]";
constexpr const char* secretServiceName = "org.pelmora.Pelmora.test-broker";

struct Options {
  std::uint16_t port = 0;
  double approvalTimeout = 60;
  bool secretService = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    try {
      std::size_t used = 0;
      if (name == "--port") {
        long port = std::stol(value, &used);
        if (used != value.size() || port < 0 || port > 65535) return std::nullopt;
        options.port = static_cast<std::uint16_t>(port);
      } else if (name == "--approval-timeout") {
        double seconds = std::stod(value, &used);
        if (used != value.size() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
        options.approvalTimeout = seconds;
      } else if (name == "--keychain") {
        if (value == "memory") options.secretService = false;
        else if (value == "secret-service") options.secretService = true;
        else return std::nullopt;
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return options;
}

// One line per JSON value, whole, flushed, whichever thread prints.
class Output {
 public:
  void line(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// How confirm requests are answered; what the "approvals" command sets.
class Approvals {
 public:
  enum class Answer { allow, deny, none };

  explicit Approvals(double timeout) : timeout_(timeout) {}

  void set(Answer answer, double delay) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    delay_ = delay;
  }

  // Blocks the connection thread as the application's approval would.
  bool decide() {
    std::unique_lock lock(mutex_);
    Answer answer = answer_;
    double wait = answer == Answer::none ? timeout_ : std::min(delay_, timeout_);
    bool answered = answer != Answer::none && delay_ < timeout_;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    if (changed_.wait_until(lock, until, [this] { return quitting_; })) return false;
    return answered && answer == Answer::allow;
  }

  // Refuses every waiting request at once.
  void quit() {
    {
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const double timeout_;
  Answer answer_ = Answer::none;
  double delay_ = 0;
  bool quitting_ = false;
};

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

UUID requireUUID(const json& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_string()) throw CommandError(std::string("missing ") + key);
  auto id = UUID::parse(it->get<std::string>());
  if (!id) throw CommandError(std::string("invalid ") + key);
  return *id;
}

bool requireBool(const json& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_boolean()) throw CommandError(std::string("missing ") + key);
  return it->get<bool>();
}

std::string requireString(const json& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_string()) throw CommandError(std::string("missing ") + key);
  return it->get<std::string>();
}

std::optional<double> optionalNumber(const json& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end() || it->is_null()) return std::nullopt;
  if (!it->is_number() || !std::isfinite(it->get<double>())) throw CommandError(std::string("invalid ") + key);
  return it->get<double>();
}

class TestBroker {
 public:
  TestBroker(Vault& vault, std::shared_ptr<AgentBroker> broker, Approvals& approvals)
      : vault_(vault), broker_(std::move(broker)), approvals_(approvals) {}

  // The answer to one command line; sets `quit` for "quit".
  json run(const json& command, bool& quit) {
    if (!command.is_object()) throw CommandError("a command is a JSON object");
    const std::string name = requireString(command, "command");
    json answer{{"ok", true}};

    if (name == "add-account") {
      OTPAccount account = OTPAccount::fromURI(requireString(command, "uri"));
      account.agentAccess = requireBool(command, "agent_access");
      vault_.add(account);
      answer["id"] = account.id.uuidString();
    } else if (name == "accounts") {
      json list = json::array();
      for (const auto& account : vault_.accounts()) {
        list.push_back({{"id", account.id.uuidString()},
                        {"issuer", account.issuer},
                        {"name", account.name},
                        {"agent_access", account.agentAccess}});
      }
      answer["accounts"] = std::move(list);
    } else if (name == "set-agent-access") {
      UUID id = requireUUID(command, "account_id");
      bool enabled = requireBool(command, "enabled");
      auto stored = vault_.account(id);
      if (!stored) throw VaultError(VaultError::accountNotFound);
      if (stored->agentAccess != enabled) broker_->clearGrants(id);
      stored->agentAccess = enabled;
      vault_.update(*stored);
    } else if (name == "pending") {
      json list = json::array();
      for (const auto& pairing : broker_->pendingPairings()) {
        list.push_back({{"id", pairing.id.uuidString()},
                        {"agent_id", pairing.request.agentID.uuidString()},
                        {"name", pairing.request.name},
                        {"fingerprint", pairing.fingerprint()}});
      }
      answer["pairings"] = std::move(list);
    } else if (name == "decide") {
      broker_->decidePairing(requireUUID(command, "pairing_id"), requireBool(command, "approve"));
    } else if (name == "agents") {
      json list = json::array();
      for (const auto& agent : broker_->registeredAgents()) {
        json grants = json::object();
        for (const auto& [accountID, grant] : agent.grants) {
          json expires = nullptr;
          if (grant.expiresAt) expires = grant.expiresAt->secondsSince1970;
          grants[accountID.uuidString()] = {{"mode", GrantModes::rawValue(grant.mode)}, {"expires_at", expires}};
        }
        list.push_back({{"id", agent.id.uuidString()},
                        {"name", agent.name},
                        {"fingerprint", agent.fingerprint()},
                        {"enabled", agent.enabled},
                        {"grants", std::move(grants)}});
      }
      answer["agents"] = std::move(list);
    } else if (name == "grant") {
      auto mode = GrantModes::fromRawValue(requireString(command, "mode"));
      if (!mode) throw CommandError("invalid mode");
      AgentGrant grant{*mode, std::nullopt};
      if (auto expires = optionalNumber(command, "expires_at")) grant.expiresAt = Date{*expires};
      broker_->setGrant(grant, requireUUID(command, "agent_id"), requireUUID(command, "account_id"));
    } else if (name == "set-enabled") {
      broker_->setEnabled(requireBool(command, "enabled"), requireUUID(command, "agent_id"));
    } else if (name == "revoke") {
      broker_->revoke(requireUUID(command, "agent_id"));
    } else if (name == "approvals") {
      std::string text = requireString(command, "answer");
      Approvals::Answer answerSetting;
      if (text == "allow") answerSetting = Approvals::Answer::allow;
      else if (text == "deny") answerSetting = Approvals::Answer::deny;
      else if (text == "none") answerSetting = Approvals::Answer::none;
      else throw CommandError("invalid answer");
      double delay = optionalNumber(command, "delay").value_or(0);
      if (delay < 0) throw CommandError("invalid delay");
      approvals_.set(answerSetting, delay);
    } else if (name == "audit") {
      json list = json::array();
      for (const auto& event : broker_->auditEvents()) list.push_back(event.toJSON());
      answer["events"] = std::move(list);
    } else if (name == "clear-audit") {
      broker_->clearAudit();
    } else if (name == "quit") {
      quit = true;
    } else {
      throw CommandError("unknown command");
    }
    return answer;
  }

 private:
  Vault& vault_;
  std::shared_ptr<AgentBroker> broker_;
  Approvals& approvals_;
};

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const BrokerError& error) {
    return error.code();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", usage);
    return 2;
  }

  Output output;
  Approvals approvals(options->approvalTimeout);

  std::shared_ptr<pelmora::testing::InMemoryKeychain> memory;
  std::optional<KeychainStore> store;
  if (options->secretService) {
    store.emplace(secretServiceName, false, SecretServiceKeychain::shared());
  } else {
    memory = std::make_shared<pelmora::testing::InMemoryKeychain>();
    store.emplace(memory->store(bundleIdentifier));
  }

  std::unique_ptr<Vault> vault;
  std::shared_ptr<AgentBroker> broker;
  std::unique_ptr<LocalAPI> api;
  try {
    vault = std::make_unique<Vault>(*store);
    broker = std::make_shared<AgentBroker>(*vault, *vault, SystemClock::shared());
    api = std::make_unique<LocalAPI>(
        broker, options->port, vault->agentServerSigningKey(),
        [&output, &approvals](const AgentRecord& agent, const OTPAccount& account, const std::string& purpose) {
          output.line({{"event", "approval"},
                       {"agent_id", agent.id.uuidString()},
                       {"account_id", account.id.uuidString()},
                       {"purpose", purpose}});
          return approvals.decide();
        });
    api->start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }

  output.line({{"event", "listening"},
               {"port", api->listeningPort()},
               {"fingerprint", api->serverFingerprint()},
               {"public_key", Base64::encode(api->serverPublicKey())}});

  // The application's one-second refresh drops expired pairings.
  std::mutex tickMutex;
  std::condition_variable tickStop;
  bool stopping = false;
  std::thread ticker([&] {
    std::unique_lock lock(tickMutex);
    while (!tickStop.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) {
      lock.unlock();
      broker->pendingPairings();
      lock.lock();
    }
  });

  TestBroker commands(*vault, broker, approvals);
  std::string line;
  while (std::getline(std::cin, line)) {
    bool quit = false;
    json answer;
    try {
      json command = json::parse(line);
      answer = commands.run(command, quit);
    } catch (...) {
      answer = {{"ok", false}, {"error", describe(std::current_exception())}};
    }
    output.line(answer);
    if (quit) break;
  }

  approvals.quit();
  {
    std::lock_guard lock(tickMutex);
    stopping = true;
  }
  tickStop.notify_all();
  ticker.join();
  api.reset();  // stops listening and waits for the connections in hand
  return 0;
}
