// End to end through pelmora-test-broker: the program's own protocol, and the
// local API's main routes as an agent meets them, with the server's bundle
// lookup of the agent documentation and slots held by peers that never read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Support/LoopbackHTTP.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestAgent.h"
#include "Support/TestBrokerProcess.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/UUID.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vostrand::UUID;

const char* exampleURI = "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";

// Wall-clock seconds since the Unix epoch. Every pairing and signed request carries this
// timestamp, and grant expiry times are built from it.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An agent talking HTTP to the broker, checking every answer's signature.
class AgentSession {
 public:
  // Keeps only a reference, so the broker process must outlive the session.
  explicit AgentSession(TestBrokerProcess& broker) : broker_(broker) {}

  // Sends one request on a new connection to the broker's port and waits up to 90 seconds. Every
  // answer that parses must carry a valid signature under the broker's public key; an empty
  // problem string means valid. With no parseable answer the test records a failure and gets a
  // default response, so later checks fail rather than the test crashing.
  HTTPResponse call(std::string_view method, std::string_view target,
                    std::optional<std::string_view> body = std::nullopt) {
    auto raw = roundTrip(broker_.port(), requestText(broker_.port(), method, target, body), 90s);
    auto response = parseResponse(raw);
    if (!response) {
      ADD_FAILURE() << "no HTTP response from " << target;
      return {};
    }
    EXPECT_EQ(signedResponseProblem(*response, broker_.publicKey()), "") << target;
    return *response;
  }

  // Parsing with exceptions off gives a discarded value for a non-JSON body, so comparisons
  // against it fail instead of throwing.
  json body(const HTTPResponse& response) { return json::parse(response.body, nullptr, false); }

  // Asks for a new challenge on every call, so each signed request below carries its own session
  // id.
  UUID session() { return *UUID::parse(body(call("GET", "/v1/challenge"))["session_id"].get<std::string>()); }

  // A signed "accounts" request with no account id, a new session and the current time.
  HTTPResponse accounts(const TestAgent& agent) {
    return call("POST", "/v1/accounts",
                TestAgent::text(agent.request("accounts", std::nullopt, session(), unixNow(), "Lijst")));
  }

  // A signed "otp" request for one account. The purpose text travels with it and reappears in the
  // approval event.
  HTTPResponse otp(const TestAgent& agent, const UUID& account, const std::string& purpose = "Aanmelden") {
    return call("POST", "/v1/otp", TestAgent::text(agent.request("otp", account, session(), unixNow(), purpose)));
  }

  // Pairs through the API and approves through the program's commands.
  void pair(const TestAgent& agent, const std::string& name = "Agent") {
    // The API answers 202 with a pairing id while the request waits. Approval then goes over the
    // program's command protocol, not HTTP. A failed ASSERT here only leaves this helper, so the
    // caller carries on after the failure.
    auto response = call("POST", "/v1/pair", TestAgent::text(agent.pairing(name, unixNow())));
    ASSERT_EQ(response.status, 202) << response.body;
    auto answer = broker_.command({{"command", "decide"}, {"pairing_id", body(response)["pairing_id"]}, {"approve", true}});
    ASSERT_EQ(answer["ok"], true) << answer;
  }

 private:
  TestBrokerProcess& broker_;
};

// Records a failure unless the answer says ok, but still returns the answer so the test can go on
// inspecting it.
json ok(TestBrokerProcess& broker, const json& command) {
  auto answer = broker.command(command);
  EXPECT_EQ(answer["ok"], true) << command << " -> " << answer;
  return answer;
}

TEST(TestBroker, AnnouncesItsPortAndTheServerIdentity) {
  TestBrokerProcess broker;
  ASSERT_NE(broker.port(), 0);
  // The broker picks its own port, which must differ from the fixed port of the real local API.
  EXPECT_NE(broker.port(), vostrand::LocalAPI::port);
  // The key is 32 bytes, and the fingerprint must equal what the library computes from that key.
  EXPECT_EQ(broker.publicKey().size(), 32u);
  EXPECT_EQ(broker.fingerprint(), vostrand::LocalAPI::fingerprint(broker.publicKey()));

  AgentSession agent(broker);
  // server-info must report the same fingerprint, with the key in Base64.
  auto info = agent.body(agent.call("GET", "/v1/server-info"));
  EXPECT_EQ(info["fingerprint"], broker.fingerprint());
  EXPECT_EQ(info["public_key"], vostrand::Base64::encode(broker.publicKey()));
}

TEST(TestBroker, PairingAccountsAndCodesEndToEnd) {
  TestBrokerProcess broker;
  AgentSession http(broker);
  TestAgent agent;

  // Pairing: the pending list shows the name as sent; approval trims it.
  auto submitted = http.call("POST", "/v1/pair", TestAgent::text(agent.pairing("  Claude  ", unixNow())));
  // 202: the pairing now waits for a decision.
  ASSERT_EQ(submitted.status, 202);
  auto pairingID = http.body(submitted)["pairing_id"];
  // The pending list is read through the program's protocol, and it echoes the name untrimmed.
  auto pending = ok(broker, {{"command", "pending"}})["pairings"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], (json{{"id", pairingID},
                              {"agent_id", agent.id.uuidString()},
                              {"name", "  Claude  "},
                              {"fingerprint", agent.fingerprint()}}));
  // The status becomes approved only after the decide command.
  EXPECT_EQ(http.body(http.call("GET", "/v1/pair/status?id=" + pairingID.get<std::string>()))["status"], "pending");
  ok(broker, {{"command", "decide"}, {"pairing_id", pairingID}, {"approve", true}});
  EXPECT_EQ(http.body(http.call("GET", "/v1/pair/status?id=" + pairingID.get<std::string>()))["status"], "approved");

  // Accounts and grants.
  auto accountID = ok(broker, {{"command", "add-account"}, {"uri", exampleURI}, {"agent_access", true}})["id"];
  // This second account has agent access off, which makes a grant to it fail further on.
  auto closedID = ok(broker, {{"command", "add-account"},
                              {"uri", "otpauth://totp/Closed:bob?secret=JBJSF1KNJFDB6CCI&issuer=Closed"},
                              {"agent_access", false}})["id"];
  // The program lists both accounts in the order they were added, each with its agent-access flag.
  EXPECT_EQ(ok(broker, {{"command", "accounts"}})["accounts"],
            (json{{{"id", accountID}, {"issuer", "Example"}, {"name", "alice@example.com"}, {"agent_access", true}},
                  {{"id", closedID}, {"issuer", "Closed"}, {"name", "bob"}, {"agent_access", false}}}));
  // An account with agent access but no grant stays hidden from the agent.
  EXPECT_EQ(http.body(http.accounts(agent))["accounts"], json::array());

  // One hour from now. The agents list must return this value unchanged under the account's grant.
  const double expires = static_cast<double>(unixNow() + 3600);
  ok(broker, {{"command", "grant"},
              {"agent_id", agent.id.uuidString()},
              {"account_id", accountID},
              {"mode", "auto"},
              {"expires_at", expires}});
  // A grant on an account whose agent access is off is refused with account_not_authorized, even
  // with no expiry.
  auto refused = broker.command({{"command", "grant"},
                                 {"agent_id", agent.id.uuidString()},
                                 {"account_id", closedID},
                                 {"mode", "auto"},
                                 {"expires_at", nullptr}});
  EXPECT_EQ(refused, (json{{"ok", false}, {"error", "account_not_authorized"}}));

  auto agents = ok(broker, {{"command", "agents"}})["agents"];
  ASSERT_EQ(agents.size(), 1u);
  // Approval stored the name trimmed.
  EXPECT_EQ(agents[0]["name"], "Claude");
  EXPECT_EQ(agents[0]["fingerprint"], agent.fingerprint());
  EXPECT_EQ(agents[0]["enabled"], true);
  // Grants form an object keyed by account id, each holding its mode and expiry.
  EXPECT_EQ(agents[0]["grants"], (json{{accountID.get<std::string>(), {{"mode", "auto"}, {"expires_at", expires}}}}));

  auto list = http.accounts(agent);
  // With the grant the agent sees the account, without the agent_access flag that the program's
  // own list shows.
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(http.body(list)["accounts"],
            (json{{{"id", accountID}, {"issuer", "Example"}, {"name", "alice@example.com"}}}));

  auto code = http.otp(agent, *UUID::parse(accountID.get<std::string>()));
  ASSERT_EQ(code.status, 200) << code.body;
  auto codeBody = http.body(code);
  EXPECT_EQ(codeBody["account_id"], accountID);
  // A six-digit code, with an expiry time in ISO 8601.
  EXPECT_EQ(codeBody["otp"].get<std::string>().size(), 6u);
  EXPECT_TRUE(vostrand::Date::parseISO8601(codeBody["expires_at"].get<std::string>()));

  // The audit log in its stored form, newest first.
  auto events = ok(broker, {{"command", "audit"}})["events"];
  // At least the pairing, the two account listings and the code request are logged. The oldest
  // entry, last in the list, is the pairing, still marked pending.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0]["action"], "otp");
  EXPECT_EQ(events[0]["result"], "issued");
  EXPECT_EQ(events[0]["approvalMode"], "auto");
  EXPECT_EQ(events[0]["accounts"], (json{{{"id", accountID}, {"label", "Example: alice@example.com"}}}));
  EXPECT_TRUE(events[0]["timestamp"].is_number());
  EXPECT_EQ(events[1]["action"], "accounts");
  EXPECT_EQ(events.back()["result"], "pending");
  // Clearing empties the log completely.
  ok(broker, {{"command", "clear-audit"}});
  EXPECT_EQ(ok(broker, {{"command", "audit"}})["events"], json::array());

  // Switching agent access clears the account's grants, as the application does.
  ok(broker, {{"command", "set-agent-access"}, {"account_id", accountID}, {"enabled", false}});
  // Turning agent access off removed the grant made above.
  EXPECT_EQ(ok(broker, {{"command", "agents"}})["agents"][0]["grants"], json::object());
  EXPECT_EQ(ok(broker, {{"command", "accounts"}})["accounts"][0]["agent_access"], false);

  // Pausing and revoking.
  ok(broker, {{"command", "set-enabled"}, {"agent_id", agent.id.uuidString()}, {"enabled", false}});
  // A paused agent gets agent_disabled; the status code is not checked here.
  EXPECT_EQ(http.body(http.accounts(agent)), (json{{"error", "agent_disabled"}}));
  ok(broker, {{"command", "revoke"}, {"agent_id", agent.id.uuidString()}});
  auto unknown = http.accounts(agent);
  // After revocation the agent is unknown: 401, and the program's agent list is empty.
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(http.body(unknown), (json{{"error", "agent_unknown"}}));
  EXPECT_EQ(ok(broker, {{"command", "agents"}})["agents"], json::array());
}

TEST(TestBroker, ConfirmRequestsFollowTheApprovalsSetting) {
  // A one-second approval time-out keeps the timing loop below well under its four-second bound.
  TestBrokerProcess broker({"--approval-timeout", "1"});
  AgentSession http(broker);
  TestAgent agent;
  http.pair(agent);
  auto accountID = ok(broker, {{"command", "add-account"}, {"uri", exampleURI}, {"agent_access", true}})["id"];
  auto account = *UUID::parse(accountID.get<std::string>());
  ok(broker, {{"command", "grant"},
              {"agent_id", agent.id.uuidString()},
              {"account_id", accountID},
              {"mode", "confirm"},
              {"expires_at", nullptr}});

  // A purpose with a multi-byte UTF-8 character, which the approval event must carry byte for
  // byte.
  const std::string purpose = "Inloggen \xe2\x80\x94 test";
  // The program answers the next approval itself with allow after 0.2 seconds, inside the
  // time-out.
  ok(broker, {{"command", "approvals"}, {"answer", "allow"}, {"delay", 0.2}});
  auto allowed = http.otp(agent, account, purpose);
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  // Waits up to five seconds for the program's approval event, which names the agent, the account
  // and the purpose.
  auto event = broker.nextEvent("approval", 5s);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (json{{"event", "approval"},
                          {"agent_id", agent.id.uuidString()},
                          {"account_id", accountID},
                          {"purpose", purpose}}));

  // A deny without delay gives 403 with approval_denied.
  ok(broker, {{"command", "approvals"}, {"answer", "deny"}});
  auto denied = http.otp(agent, account);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(http.body(denied), (json{{"error", "approval_denied"}}));

  // An answer later than the time-out, and no answer at all, both time out.
  for (json setting : {json{{"command", "approvals"}, {"answer", "allow"}, {"delay", 5}},
                       json{{"command", "approvals"}, {"answer", "none"}}}) {
    SCOPED_TRACE(setting.dump());
    ok(broker, setting);
    // A five-second allow comes after the one-second time-out and is ignored. "none" never
    // answers. Both must end in approval_denied within four seconds.
    auto start = std::chrono::steady_clock::now();
    auto late = http.otp(agent, account);
    EXPECT_EQ(http.body(late), (json{{"error", "approval_denied"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
  // The newest audit event is the last timed-out request, logged as user_denied in confirm mode.
  auto events = ok(broker, {{"command", "audit"}})["events"];
  EXPECT_EQ(events[0]["result"], "user_denied");
  EXPECT_EQ(events[0]["approvalMode"], "confirm");
}

TEST(TestBroker, RefusesMalformedCommandsAndQuitsCleanly) {
  TestBrokerProcess broker;
  // Each line is sent raw. An empty expected error means only that some error string must come
  // back. A well-formed UUID that names no pairing gives request_expired, while "x" already fails
  // as an id.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"command":"launch"})", "unknown command"},
      {R"({"command":"decide","pairing_id":"x","approve":true})", "invalid pairing_id"},
      {R"({"command":"decide","pairing_id":"0A1B2C3D-0000-4000-8000-00000000ABCD","approve":true})",
       "request_expired"},
      {R"({"command":"revoke","agent_id":"0A1B2C3D-0000-4000-8000-00000000ABCD"})", "agent_unknown"},
      {R"({"command":"grant","agent_id":"0A1B2C3D-0000-4000-8000-00000000ABCD","account_id":"0A1B2C3D-0000-4000-8000-00000000ABCD","mode":"sometimes"})",
       "invalid mode"},
      {R"({"command":"add-account","uri":"https://example.com","agent_access":true})", "Ongeldige otpauth-link."},
      {R"({"command":"approvals","answer":"maybe"})", "invalid answer"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    // commandLine sends the text unchanged, so lines that are not JSON reach the program too.
    auto answer = broker.commandLine(line);
    EXPECT_EQ(answer["ok"], false);
    ASSERT_TRUE(answer["error"].is_string());
    if (!error.empty()) {
      EXPECT_EQ(answer["error"], error);
    }
  }
  // Still serving after all that; "quit" answers, then the program ends.
  EXPECT_EQ(ok(broker, {{"command", "pending"}})["pairings"], json::array());
  // After all the refusals the program still answers. "quit" gets exactly {"ok":true}, and the
  // process then exits with status 0.
  EXPECT_EQ(ok(broker, {{"command", "quit"}}), (json{{"ok", true}}));
  EXPECT_EQ(broker.waitForExit(), 0);

  // End of input ends it too.
  TestBrokerProcess second;
  // Closing the program's input also ends it with status 0.
  second.closeInput();
  EXPECT_EQ(second.waitForExit(), 0);
}

TEST(TestBroker, SecretServiceKeychainKeepsWhatWasStored) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Skipped when there is no session bus, which the Secret Service keychain needs.
  if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "needs the Secret Service (scripts/with-test-services.sh)";
  json id;
  std::string fingerprint;
  {
    // The first broker object lives only in this block; the second starts after it with the same
    // keychain option.
    TestBrokerProcess broker({"--keychain", "secret-service"});
    id = ok(broker, {{"command", "add-account"}, {"uri", exampleURI}, {"agent_access", false}})["id"];
    fingerprint = broker.fingerprint();
  }
  TestBrokerProcess again({"--keychain", "secret-service"});
  auto accounts = ok(again, {{"command", "accounts"}})["accounts"];
  // Only presence is checked, so other accounts already in the keychain do not matter.
  EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(), [&](const json& account) { return account["id"] == id; }));
  // The signing key is kept too: agents that pinned the server stay valid.
  EXPECT_EQ(again.fingerprint(), fingerprint);
}

TEST(TestBroker, BadOptionsPrintUsageAndExitWithTwo) {
  // Each argument list must make the program exit with status 2 at start-up. TestBrokerProcess
  // reports that as a runtime_error whose text names the status.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{std::vector<std::string>{"--port"}, {"--port", "70000"},
                                             {"--keychain", "paper"}, {"--approval-timeout", "-1"}, {"--verbose", "1"}}) {
    try {
      TestBrokerProcess process(arguments);
      // Reaching this line means the program started anyway.
      ADD_FAILURE() << "started with " << arguments.front();
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("(exit status 2)"), std::string::npos) << error.what();
    }
  }
}

// A copy of the program inside an application bundle, so that the server looks
// for the agent documentation in its Contents/Resources.
class BundledBroker {
 public:
  // Builds Pelmora.app/Contents/MacOS and Contents/Resources in a temporary directory and copies
  // the test broker into MacOS. directory_ is declared first, so it exists before this body runs
  // and is destroyed after the paths.
  BundledBroker() {
    auto contents = directory_.path() / "Pelmora.app" / "Contents";
    std::filesystem::create_directories(contents / "MacOS");
    std::filesystem::create_directories(contents / "Resources");
    executable_ = contents / "MacOS" / "pelmora-test-broker";
    std::filesystem::copy_file(TestBrokerProcess::defaultExecutable(), executable_);
    resources_ = contents / "Resources";
  }
  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& resources() const { return resources_; }

 private:
  TemporaryDirectory directory_;
  std::filesystem::path executable_;
  std::filesystem::path resources_;
};

TEST(TestBroker, DocumentationComesFromTheBundleFirst) {
  BundledBroker bundle;
  // The bundle copy must be served verbatim, with a markdown content type.
  const std::string text = "# Bundle copy\n\nVerify the fingerprint.\n";
  std::ofstream(bundle.resources() / "agent_auth.md") << text;
  {
    // Started from the bundle copy, so the server looks in that copy's Resources folder.
    TestBrokerProcess broker({}, bundle.executable());
    AgentSession http(broker);
    auto response = http.call("GET", "/docs/agent_auth.md");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(response.body, text);
  }

  // Present but unreadable: an error, not the built-in copy.
  std::filesystem::remove(bundle.resources() / "agent_auth.md");
  // A directory stands where the file should be. The lookup finds it but reading fails, and the
  // server must answer 500 with a JSON error rather than its built-in copy.
  std::filesystem::create_directory(bundle.resources() / "agent_auth.md");
  TestBrokerProcess broker({}, bundle.executable());
  AgentSession http(broker);
  auto response = http.call("GET", "/docs/agent_auth.md");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(http.body(response), (json{{"error", "internal_error"}}));
}

// Waits up to timeout for the socket to become readable, and returns false if it never does or
// poll fails. Once the socket is readable, a recv of zero (orderly close) or an error counts as
// closed without bytes; a received byte gives false.
bool closesWithoutBytes(int fd, std::chrono::milliseconds timeout) {
  pollfd descriptor{fd, POLLIN, 0};
  if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

TEST(TestBroker, PeersThatNeverReadFreeTheirSlotsAtTheSendTimeOut) {
  // An answer far larger than the socket buffers, so that writing it blocks.
  BundledBroker bundle;
  {
    // 8 × 1024 lines of 1024 bytes each: an 8 MiB document.
    std::ofstream file(bundle.resources() / "agent_auth.md", std::ios::binary);
    std::string line(1023, 'x');
    line += '\n';
    for (int i = 0; i < 8 * 1024; ++i) file << line;
  }
  TestBrokerProcess broker({}, bundle.executable());
  // One request text, reused unchanged by every connection.
  const auto request = requestText(broker.port(), "GET", "/docs/agent_auth.md");

  std::vector<int> readers;
  // Opens exactly as many connections as the API has slots, each asking for the large document.
  for (int i = 0; i < vostrand::LocalAPI::maximumConnections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A 4096-byte receive buffer makes the server's write block sooner.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(broker.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(sendAll(fd, request));
    readers.push_back(fd);  // never read
  }
  auto start = std::chrono::steady_clock::now();
  // Gives the server time to take every connection and block in its writes.
  std::this_thread::sleep_for(1s);

  // Every slot is taken by a blocked write.
  int refused = connectLoopback(broker.port());
  // The extra connection is accepted by the kernel but must be closed without an answer within two
  // seconds.
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(closesWithoutBytes(refused, 2s));
  ::close(refused);

  // Once the send time-out has passed, the slots are free again.
  std::optional<HTTPResponse> served;
  // Retries for up to 20 seconds after start. Each try may wait 10 seconds, and a try without a
  // parseable response sleeps 250 ms.
  while (!served && std::chrono::steady_clock::now() - start < 20s) {
    auto response = parseResponse(roundTrip(broker.port(), requestText(broker.port(), "GET", "/v1/challenge"), 10s));
    if (response) served = response;
    else std::this_thread::sleep_for(250ms);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The blocked readers are closed only after the time is taken, so their closing cannot be what
  // freed the slots.
  for (int fd : readers) ::close(fd);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // The first answer after the slots free up must still be properly signed.
  EXPECT_EQ(signedResponseProblem(*served, broker.publicKey()), "");
  // Five seconds of trying to write, not one per partial write.
  EXPECT_LT(elapsed, 9s);
}

}  // namespace
}  // namespace pelmora::testing
