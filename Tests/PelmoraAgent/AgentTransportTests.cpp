// The client's side of the wire, against a loopback server of the test's own:
// what each request carries, which answers are accepted (origin, media type,
// size, signature by the pinned key, status), the checks on signed-request
// answers, and the pinning and pairing steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "PelmoraAgent/AgentClient.h"
#include "PelmoraAgent/AgentTestSupport.h"
#include "Support/FakeClock.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"

using namespace pelmora;
using namespace pelmora::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Fixed upper-case UUIDs. sessionText is the session the fake challenge hands out, and accountText
// is the account that otp() asks for.
const char* const sessionText = "5A8F2C51-7B0E-4D5B-9E66-0C4A2F1D3B7E";
const char* const accountText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Returns the message of any std::exception, ClientError included, or the sentinel "no failure".
// The verification table also uses it to carry a successful body out as an exception message.
std::string messageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

// The pinned server key, a store in a temporary directory and a fake server
// whose answer each test sets.
class Wire : public ::testing::Test {
 protected:
  // Members initialise in order: the store variable, two fresh keys, the answer hook, then the
  // fake server. The server forwards every request to answer, so a test can swap answer at any
  // time. Last comes the base URL variable that points the client at that server.
  TemporaryDirectory temporary;
  ScopedEnvironment directory{"PELMORA_AGENT_DIRECTORY", (temporary.path() / "store").string()};
  vostrand::Ed25519PrivateKey serverKey = vostrand::Ed25519PrivateKey::generate();
  vostrand::Ed25519PrivateKey otherKey = vostrand::Ed25519PrivateKey::generate();
  std::function<Reply(const RecordedRequest&)> answer = [](const RecordedRequest&) { return Reply(); };
  FakeLocalAPI server{[this](const RecordedRequest& request) { return answer(request); }};
  ScopedEnvironment base{"PELMORA_AGENT_BASE_URL", server.baseURL()};
  // A fractional time. Signed requests and pairing must carry timestamp 1765700000, the whole
  // seconds of 1765700000.75.
  FakeClock clock{1'765'700'000.75};

  // Pins serverKey for the default profile before each test, so verified calls on that profile
  // accept replies signed by it.
  void SetUp() override { AgentClient::saveServerPin(serverKey.publicKey().raw(), std::nullopt, false); }

  // A reply signed by serverKey, with the default JSON content type including the charset.
  SignedReply signedJSON(int status, const std::string& body) const { return SignedReply(status, body, &serverKey); }

  // Serialises the reply once and replays the same bytes for every later request.
  void respondWith(const SignedReply& reply) {
    const std::string bytes = reply.bytes();
    answer = [bytes](const RecordedRequest&) { return Reply(bytes); };
  }

  // A challenge answer with protocol 1, the given session and timestamp 1765700000.
  std::string challengeBody(const std::string& session = sessionText) const {
    return json{{"protocol_version", 1}, {"session_id", session}, {"timestamp", 1765700000}}.dump();
  }
};

// Sends a GET without a body and a POST with a 5000-character purpose. The long body checks that
// the declared content-length covers the full length and that the body arrives whole.
TEST_F(Wire, RequestsCarryOnlyWhatTheServerAccepts) {
  respondWith(signedJSON(200, "{}"));
  AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true);
  const std::string longBody = json{{"purpose", std::string(5000, 'p')}}.dump();
  AgentClient::call("/v1/otp", vostrand::toBytes(longBody), std::nullopt, true);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/challenge");
  EXPECT_EQ(requests[0].headers.at("host"), host);
  EXPECT_EQ(requests[0].body, "");
  // The request line must end in HTTP/1.1: that token starts 8 characters before the first CRLF.
  EXPECT_EQ(requests[0].head.find("HTTP/1.1"), requests[0].head.find("\r\n") - 8);

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/otp");
  EXPECT_EQ(requests[1].headers.at("host"), host);
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[1].headers.at("content-length"), std::to_string(longBody.size()));
  EXPECT_EQ(requests[1].body, longBody);

  for (const auto& request : requests) {
    std::string head = request.head;
    // Lowercasing lets the count of "\r\nhost:" find every Host line whatever its case. The
    // request line comes before the first CRLF, so every header line is preceded by one.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t hosts = 0;
    for (auto at = head.find("\r\nhost:"); at != std::string::npos; at = head.find("\r\nhost:", at + 1)) ++hosts;
    EXPECT_EQ(hosts, 1u) << request.head;
    for (const char* refused : {"origin", "transfer-encoding", "expect", "cookie", "proxy-authorization"}) {
      EXPECT_EQ(request.headers.count(refused), 0u) << request.target << " carries " << refused;
    }
  }
  // The bodiless GET must declare no length at all.
  EXPECT_EQ(requests[0].headers.count("content-length"), 0u);
}

// Every proxy variable, in both spellings, names a port from freeLoopbackPort instead of the fake
// server, and NO_PROXY in both forms is removed. Getting the fake server's body back shows the
// client ignored them.
TEST_F(Wire, ProxySettingsOfTheEnvironmentAreIgnored) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  ScopedEnvironment a{"http_proxy", proxy}, b{"HTTP_PROXY", proxy}, c{"ALL_PROXY", proxy}, d{"all_proxy", proxy},
      e{"NO_PROXY", std::nullopt}, f{"no_proxy", std::nullopt};
  respondWith(signedJSON(200, "{}"));
  EXPECT_EQ(vostrand::toString(AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true)), "{}");
}

// Each row's reply answers a verified challenge call, and expected is either the body or the exact
// failure text. missing covers absent or unreadable signature headers and a key that is not the
// pinned one. wrong covers the pinned key named with a signature that does not verify. invalid
// covers a non-JSON media type.
TEST_F(Wire, VerificationTable) {
  struct Row {
    const char* what;
    std::function<SignedReply()> reply;
    std::string expected;  // the body on success, else the failure text
  };
  const std::string missing = "Brokerhandtekening ontbreekt of is ongeldig.";
  const std::string wrong = "Brokerhandtekening klopt niet.";
  const std::string invalid = "Geen geldige lokale brokerrespons.";
  const std::vector<Row> rows = {
      {"signed by the pinned key", [&] { return signedJSON(200, "{\"a\":1}"); }, "{\"a\":1}"},
      {"plain media type",
       [&] {
         // Plain application/json without a charset is accepted, because the signature covers
         // whichever content type was actually sent.
         auto r = signedJSON(200, "{}");
         r.contentType = "application/json";
         return r;
       },
       "{}"},
      {"signed by another key",
       [&] { return SignedReply(200, "{}", &otherKey); }, missing},
      {"pinned key named, other key signed",
       [&] {
         SignedReply r(200, "{}", &otherKey);
         r.keyHeader = serverKey.publicKey().raw();
         return r;
       },
       wrong},
      {"unsigned", [] { return SignedReply(200, "{}"); }, missing},
      {"signature not Base64",
       [&] {
         SignedReply r(200, "{}");
         r.extraHeaders = {"X-Pelmora-Key: " + vostrand::Base64::encode(serverKey.publicKey().raw()),
                           "X-Pelmora-Signature: not*base64"};
         return r;
       },
       missing},
      {"key not Base64",
       [&] {
         SignedReply r(200, "{}");
         r.extraHeaders = {"X-Pelmora-Key: ???", "X-Pelmora-Signature: " + vostrand::Base64::encode(vostrand::Bytes(64))};
         return r;
       },
       missing},
      {"tampered body",
       [&] {
         // The body sent differs from the one signed, so the signature check against the pinned
         // key fails.
         auto r = signedJSON(200, "{\"otp\":\"123456\"}");
         r.signedBody = "{\"otp\":\"654321\"}";
         return r;
       },
       wrong},
      {"wrong media type",
       [&] {
         auto r = signedJSON(200, "{}");
         r.contentType = "text/plain; charset=utf-8";
         return r;
       },
       invalid},
      {"no content type",
       [&] {
         auto r = signedJSON(200, "{}");
         r.contentType = "";
         return r;
       },
       invalid},
      {"media type with a suffix",
       [&] {
         auto r = signedJSON(200, "{}");
         // application/jsonp starts like application/json but must not count as JSON.
         r.contentType = "application/jsonp";
         return r;
       },
       invalid},
      {"404 not_found", [&] { return signedJSON(404, "{\"error\":\"not_found\"}"); }, "Broker 404: unknown"},
      {"429 rate_limited", [&] { return signedJSON(429, "{\"error\":\"rate_limited\"}"); }, "Broker 429: rate_limited"},
      {"403 approval_denied",
       [&] { return signedJSON(403, "{\"error\":\"approval_denied\"}"); }, "Broker 403: approval_denied"},
      {"error code in other case",
       [&] { return signedJSON(401, "{\"error\":\"Agent_Unknown\"}"); }, "Broker 401: unknown"},
      {"error beside a number",
       [&] { return signedJSON(500, "{\"error\":\"internal_error\",\"n\":1}"); }, "Broker 500: unknown"},
      {"error body not JSON", [&] { return signedJSON(400, "bad"); }, "Broker 400: unknown"},
      {"error body an array", [&] { return signedJSON(400, "[\"bad_request\"]"); }, "Broker 400: unknown"},
      {"error answer with a bad signature",
       [&] {
         // Error answers are verified too: a 429 whose signature covers another body reports the
         // signature failure, not the status. The rows above show that only some error codes are
         // echoed, such as rate_limited and approval_denied. A differently cased code, an extra
         // field, a non-JSON body or an array all report unknown.
         auto r = signedJSON(429, "{\"error\":\"rate_limited\"}");
         r.signedBody = "{}";
         return r;
       },
       wrong},
      {"exactly the size limit",
       [&] { return signedJSON(200, std::string(AgentClient::maximumResponseSize, 'x')); },
       std::string(AgentClient::maximumResponseSize, 'x')},
      {"exactly the size limit, length undeclared",
       [&] {
         // Without Content-Length, the body ends with the connection. Exactly maximumResponseSize
         // bytes is still accepted and one more is refused as too large. A declared length one
         // byte over the limit is refused as an invalid response instead.
         auto r = signedJSON(200, std::string(AgentClient::maximumResponseSize, 'x'));
         r.omitLength = true;
         return r;
       },
       std::string(AgentClient::maximumResponseSize, 'x')},
      {"one byte over the limit, length undeclared",
       [&] {
         auto r = signedJSON(200, std::string(AgentClient::maximumResponseSize + 1, 'x'));
         r.omitLength = true;
         return r;
       },
       "Brokerrespons is te groot."},
      {"one byte over the limit, length declared",
       [&] { return signedJSON(200, std::string(AgentClient::maximumResponseSize + 1, 'x')); },
       "Geen geldige lokale brokerrespons."},
  };
  for (const Row& row : rows) {
    respondWith(row.reply());
    // On success the body is thrown as the message, so success and failure both come back as one
    // string to compare with expected.
    const std::string result = messageOf([&] {
      const auto body = AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true);
      throw std::runtime_error(vostrand::toString(body));
    });
    EXPECT_EQ(result, row.expected) << row.what;
  }
}

TEST_F(Wire, SignatureCoversTheExactContentType) {
  // Signed over "application/json; charset=utf-8" but sent as "application/json".
  SignedReply signedFor = signedJSON(200, "{}");
  SignedReply sent = signedFor;
  sent.contentType = "application/json";
  std::string bytes = signedFor.bytes();
  const std::string from = "Content-Type: application/json; charset=utf-8\r\n";
  // Rewrites only the header line. The signature still covers the charset form while the client
  // sees plain application/json, so the check must fail.
  bytes.replace(bytes.find(from), from.size(), "Content-Type: application/json\r\n");
  answer = [bytes](const RecordedRequest&) { return Reply(bytes); };
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true); }),
            "Brokerhandtekening klopt niet.");
}

TEST_F(Wire, OversizedAnswersAreCutOff) {
  // Declared too large: refused when the header block is in, before the body.
  auto declared = signedJSON(200, "");
  declared.contentLength = std::to_string(AgentClient::maximumResponseSize + 1);
  answer = [bytes = declared.bytes()](const RecordedRequest&) { return Reply(bytes, true); };
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true); }),
            "Geen geldige lokale brokerrespons.");

  // No declared length and a body that never ends.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  answer = [head](const RecordedRequest&) { return Reply(head, false, true); };
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true); }),
            "Brokerrespons is te groot.");

  // The same, chunked.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  answer = [chunked](const RecordedRequest&) {
    std::string bytes = chunked;
    const std::string chunk(60000, 'y');
    // Six chunks of 0xEA60 = 60000 bytes give 360000 body bytes, which the test expects to exceed
    // maximumResponseSize; chunked framing must not get around the limit.
    for (int i = 0; i < 6; ++i) bytes += "EA60\r\n" + chunk + "\r\n";
    return Reply(bytes + "0\r\n\r\n");
  };
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true); }),
            "Brokerrespons is te groot.");
}

// The first server answers with a redirect to a second fake server that would return a valid
// signed body. The client must report the redirect's own status and never connect to the target.
TEST_F(Wire, RedirectIsJudgedAsTheFinalAnswer) {
  FakeLocalAPI elsewhere([&](const RecordedRequest&) { return Reply(signedJSON(200, "{}").bytes()); });
  auto redirect = signedJSON(302, "{}");
  redirect.extraHeaders = {"Location: " + elsewhere.baseURL() + "/v1/challenge"};
  respondWith(redirect);
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true); }),
            "Broker 302: unknown");
  auto unsignedRedirect = SignedReply(307, "{}");
  unsignedRedirect.extraHeaders = redirect.extraHeaders;
  respondWith(unsignedRedirect);
  // An unsigned 307 on an unverified call is reported the same way, as its status with an unknown
  // code.
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/server-info", std::nullopt, std::nullopt, false); }),
            "Broker 307: unknown");
  // Zero connections to the second server show that neither redirect was followed.
  EXPECT_EQ(elsewhere.connections(), 0);
}

// The unpinned profile has an identity but no pin. An unverified call accepts an unsigned body,
// while a verified call fails with the serverNotPinned text.
TEST_F(Wire, PinIsNeededOnlyForVerifiedCalls) {
  AgentClient::createIdentity("unpinned");
  respondWith(SignedReply(200, "{}"));
  EXPECT_EQ(vostrand::toString(AgentClient::call("/v1/server-info", std::nullopt, "unpinned", false)), "{}");
  respondWith(signedJSON(200, "{}"));
  EXPECT_EQ(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, "unpinned", true); }),
            ClientError::description(ClientError::serverNotPinned));
}

TEST_F(Wire, TransportFailureIsThePlatformsError) {
  // Nothing is expected at this port, so the connection itself fails. The error must be the
  // platform's exception, not a ClientError; searching for "onnect" matches both Connect and
  // connect.
  ScopedEnvironment closed{"PELMORA_AGENT_BASE_URL", "http://127.0.0.1:" + std::to_string(freeLoopbackPort())};
  try {
    AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true);
    FAIL() << "no failure";
  } catch (const ClientError& error) {
    FAIL() << "reported as our own error: " << error.what();
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("onnect"), std::string::npos) << error.what();
  }

  // A peer that closes without answering.
  answer = [](const RecordedRequest&) { return Reply(""); };
  // A peer that closes without sending any bytes must still fail, whatever the exception type.
  EXPECT_NE(messageOf([] { AgentClient::call("/v1/challenge", std::nullopt, std::nullopt, true); }), "no failure");
}

// Signed requests ---------------------------------------------------------------

class SignedRequests : public Wire {
 protected:
  // Created on the default profile in SetUp, after Wire::SetUp has pinned the server.
  Identity identity;
  std::function<std::string(const json&)> otpAnswer;   // body for POST /v1/otp
  std::function<std::string(const json&)> listAnswer;  // body for POST /v1/accounts

  // One server hook serves the whole flow: a challenge carrying sessionText, then otp or accounts
  // answers built from the posted body by swappable functions, and a signed 404 for anything else.
  // The default otp answer echoes account_id and request_id so that the client's matching checks
  // pass.
  void SetUp() override {
    Wire::SetUp();
    identity = AgentClient::createIdentity(std::nullopt);
    answer = [this](const RecordedRequest& request) {
      if (request.target == "/v1/challenge") return Reply(signedJSON(200, challengeBody()).bytes());
      const json body = json::parse(request.body);
      if (request.target == "/v1/otp") return Reply(signedJSON(200, otpAnswer(body)).bytes());
      if (request.target == "/v1/accounts") return Reply(signedJSON(200, listAnswer(body)).bytes());
      return Reply(signedJSON(404, "{\"error\":\"not_found\"}").bytes());
    };
    otpAnswer = [](const json& request) {
      return json{{"account_id", request["account_id"]}, {"otp", "123456"}, {"expires_at", "2025-12-14T08:13:30Z"},
                  {"seconds_remaining", 10}, {"request_id", request["request_id"]}}
          .dump();
    };
    listAnswer = [](const json&) { return std::string("{\"accounts\":[]}"); };
  }

  // Each call performs a challenge and then a signed POST, so the log grows by two requests per
  // call and the signed bodies sit at indices 1, 3, 5.
  std::string otp(const std::string& purpose = "Aanmelden") {
    return AgentClient::signedRequest("otp", vostrand::UUID::parse(accountText), purpose, identity, std::nullopt,
                                      clock);
  }
  std::string accounts() {
    return AgentClient::signedRequest("accounts", std::nullopt, "Lijst toegestane accounts", identity, std::nullopt,
                                      clock);
  }

  // Parses the body of the request at the given log index.
  json postedBody(std::size_t index) const { return json::parse(server.requests().at(index).body); }
};

// The printed result is the otp answer re-serialised with its keys sorted. The posted body must
// carry exactly ten keys, and its signature must verify over BrokerCanonical::request with the
// identity's public key.
TEST_F(SignedRequests, CodeRequestIsSignedOverItsCanonicalBytes) {
  const std::string printed = otp("Inloggen bij \xC3\xA9\xC3\xA9n dienst");
  EXPECT_EQ(printed,
            "{\"account_id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"expires_at\":\"2025-12-14T08:13:30Z\","
            "\"otp\":\"123456\",\"request_id\":\"" +
                postedBody(1)["request_id"].get<std::string>() + "\",\"seconds_remaining\":10}");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/challenge");
  EXPECT_EQ(requests[1].target, "/v1/otp");
  const json body = postedBody(1);
  std::set<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"protocol_version", "agent_id", "request_id", "account_id", "timestamp",
                                         "nonce", "session_id", "operation", "purpose", "signature"}));
  const auto request = vostrand::SignedBrokerRequest::fromJSON(body);
  EXPECT_EQ(request.protocolVersion, 1);
  EXPECT_EQ(request.agentID, identity.agentID);
  EXPECT_EQ(request.accountID, vostrand::UUID::parse(accountText));
  EXPECT_EQ(request.timestamp, 1'765'700'000);
  EXPECT_EQ(request.sessionID, vostrand::UUID::parse(sessionText));
  EXPECT_EQ(request.operation, "otp");
  EXPECT_EQ(request.purpose, "Inloggen bij \xC3\xA9\xC3\xA9n dienst");
  // 22 characters from the URL-safe Base64 alphabet, the unpadded length of 16 bytes.
  EXPECT_EQ(request.nonce.size(), 22u);
  EXPECT_TRUE(std::all_of(request.nonce.begin(), request.nonce.end(),
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }));
  const auto publicKey = vostrand::Ed25519PrivateKey::fromRaw(identity.privateKey)->publicKey();
  EXPECT_TRUE(publicKey.verify(request.signature, vostrand::BrokerCanonical::request(request)));
  EXPECT_EQ(body["agent_id"], identity.agentID.uuidString());  // upper case on the wire
}

// Without an account the body has nine keys, one fewer than the otp request, because account_id is
// left out rather than sent empty.
TEST_F(SignedRequests, AccountListRequestHasNoAccount) {
  EXPECT_EQ(accounts(), "{\"accounts\":[]}");
  const json body = postedBody(1);
  EXPECT_EQ(server.requests().at(1).target, "/v1/accounts");
  EXPECT_FALSE(body.contains("account_id"));
  EXPECT_EQ(body.size(), 9u);
  const auto request = vostrand::SignedBrokerRequest::fromJSON(body);
  EXPECT_EQ(request.operation, "accounts");
  EXPECT_EQ(request.purpose, "Lijst toegestane accounts");
  const vostrand::Bytes canonical = vostrand::BrokerCanonical::request(request);
  // The fourth field (after label, version, agent id, request id) is empty.
  const std::size_t fourth = 19 + (4 + 1) + (4 + 36) + (4 + 36);
  EXPECT_EQ(vostrand::Bytes(canonical.begin() + fourth, canonical.begin() + fourth + 4), vostrand::Bytes(4, 0));
  const auto publicKey = vostrand::Ed25519PrivateKey::fromRaw(identity.privateKey)->publicKey();
  EXPECT_TRUE(publicKey.verify(request.signature, canonical));
}

// Two otp calls in the same fake-clock second share a timestamp but must differ in request_id and
// nonce. Each call fetches its own challenge; the second one is at index 2.
TEST_F(SignedRequests, EveryRequestIsFresh) {
  otp();
  otp();
  const json first = postedBody(1), second = postedBody(3);
  EXPECT_EQ(first["timestamp"], second["timestamp"]);  // the same second
  EXPECT_NE(first["request_id"], second["request_id"]);
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_EQ(server.requests().at(2).target, "/v1/challenge");  // a session per command
}

// Each row edits a valid otp answer, and refused rows must fail with the generic invalid-answer
// text. Accepted are: exactly 6 or 8 ASCII digits as a string, 1 to 300 seconds remaining, ids
// matching the request in any case, and a date with Z or a numeric offset.
TEST_F(SignedRequests, CodeAnswerChecks) {
  struct Row {
    const char* what;
    std::function<void(json&)> change;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"6 digits", [](json&) {}, true},
      {"8 digits", [](json& a) { a["otp"] = "12345678"; }, true},
      {"5 digits", [](json& a) { a["otp"] = "12345"; }, false},
      {"7 digits", [](json& a) { a["otp"] = "1234567"; }, false},
      {"9 digits", [](json& a) { a["otp"] = "123456789"; }, false},
      {"a letter", [](json& a) { a["otp"] = "12345a"; }, false},
      {"a space", [](json& a) { a["otp"] = "123 456"; }, false},
      {"Arabic-Indic digits",
       [](json& a) { a["otp"] = "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6"; }, false},
      {"full-width digits", [](json& a) { a["otp"] = "\xEF\xBC\x91\xEF\xBC\x92"; }, false},
      {"otp a number", [](json& a) { a["otp"] = 123456; }, false},
      {"1 second", [](json& a) { a["seconds_remaining"] = 1; }, true},
      {"300 seconds", [](json& a) { a["seconds_remaining"] = 300; }, true},
      {"0 seconds", [](json& a) { a["seconds_remaining"] = 0; }, false},
      {"301 seconds", [](json& a) { a["seconds_remaining"] = 301; }, false},
      {"negative seconds", [](json& a) { a["seconds_remaining"] = -5; }, false},
      {"another request id", [](json& a) { a["request_id"] = vostrand::UUID::random().uuidString(); }, false},
      {"another account", [](json& a) { a["account_id"] = vostrand::UUID::random().uuidString(); }, false},
      {"lower-case ids",
       [](json& a) {
         std::string id = a["request_id"];
         std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
         a["request_id"] = id;
       },
       true},
      {"date with an offset", [](json& a) { a["expires_at"] = "2025-12-14T09:13:30+01:00"; }, true},
      {"date malformed", [](json& a) { a["expires_at"] = "yesterday"; }, false},
      {"missing otp", [](json& a) { a.erase("otp"); }, false},
      {"an array", [](json& a) { a = json::array({a}); }, false},
  };
  for (const Row& row : rows) {
    otpAnswer = [&row](const json& request) {
      // Starts from the request's own account_id and request_id, so only the row's change can
      // cause a refusal.
      json answer = {{"account_id", request["account_id"]},      {"otp", "123456"},
                     {"expires_at", "2025-12-14T08:13:30Z"},     {"seconds_remaining", 10},
                     {"request_id", request["request_id"]}};
      row.change(answer);
      return answer.dump();
    };
    const std::string result = messageOf([&] { otp(); });
    if (row.accepted) EXPECT_EQ(result, "no failure") << row.what;
    else EXPECT_EQ(result, "Ongeldige brokerrespons.") << row.what;
  }
  // The date is printed again in UTC.
  otpAnswer = [](const json& request) {
    return json{{"account_id", request["account_id"]}, {"otp", "00000001"}, {"expires_at", "2025-12-14T09:13:30+01:00"},
                {"seconds_remaining", 300}, {"request_id", request["request_id"]}}
        .dump();
  };
  // An offset date is normalised: 09:13:30+01:00 prints as 08:13:30Z. The 8-digit code with
  // leading zeros stays a string and prints unchanged.
  const json printed = json::parse(otp());
  EXPECT_EQ(printed["expires_at"], "2025-12-14T08:13:30Z");
  EXPECT_EQ(printed["otp"], "00000001");
}

TEST_F(SignedRequests, AccountListChecks) {
  // Builds count accounts with random ids and can append a copy of the first entry. 1000 accounts
  // pass, 1001 are refused, and two plus one duplicate are refused too.
  const auto listOf = [](std::size_t count, bool duplicate) {
    json list = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({{"id", vostrand::UUID::random().uuidString()}, {"issuer", "Issuer"}, {"name", "n"}});
    }
    if (duplicate) list.push_back(list.front());
    return json{{"accounts", list}}.dump();
  };
  listAnswer = [&](const json&) { return listOf(1000, false); };
  EXPECT_EQ(json::parse(accounts())["accounts"].size(), 1000u);
  listAnswer = [&](const json&) { return listOf(1001, false); };
  EXPECT_EQ(messageOf([&] { accounts(); }), "Ongeldige brokerrespons.");
  listAnswer = [&](const json&) { return listOf(2, true); };
  EXPECT_EQ(messageOf([&] { accounts(); }), "Ongeldige brokerrespons.");
  // Refused shapes: no accounts key, accounts as an object, an id that is not a UUID, and an
  // issuer that is a number. Empty strings for issuer and name are allowed, as the last printed
  // entry shows.
  for (const std::string bad : {"{}", "{\"accounts\":{}}", "{\"accounts\":[{\"id\":\"x\",\"issuer\":\"\",\"name\":\"\"}]}",
                                "{\"accounts\":[{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"issuer\":1,\"name\":\"\"}]}"}) {
    listAnswer = [bad](const json&) { return bad; };
    EXPECT_EQ(messageOf([&] { accounts(); }), "Ongeldige brokerrespons.") << bad;
  }
  // Printed again: order kept, ids upper case, unknown keys dropped, text escaped by the encoder.
  listAnswer = [](const json&) {
    return std::string(
        "{\"accounts\":[{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"issuer\":\"Zeta \\\"Z\\\"\",\"name\":\"line\\nbreak\","
        "\"secret\":\"x\"},{\"id\":\"5A8F2C51-7B0E-4D5B-9E66-0C4A2F1D3B7E\",\"issuer\":\"Alpha\",\"name\":\"\"}],\"extra\":1}");
  };
  EXPECT_EQ(accounts(),
            "{\"accounts\":[{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"issuer\":\"Zeta \\\"Z\\\"\",\"name\":"
            "\"line\\nbreak\"},{\"id\":\"5A8F2C51-7B0E-4D5B-9E66-0C4A2F1D3B7E\",\"issuer\":\"Alpha\",\"name\":\"\"}]}");
}

// Challenge answers without a usable session_id fail with the session text, while a body that is
// not JSON fails with the parser's message. Every logged request is a challenge, so no signed
// request went out after a bad challenge.
TEST_F(SignedRequests, UnusableChallengeStopsBeforeTheSignedRequest) {
  for (const std::string& body :
       {json{{"session_id", "not-a-uuid"}}.dump(), json{{"session_id", 5}}.dump(), std::string("[]"),
        json{{"protocol_version", 1}}.dump()}) {
    answer = [&](const RecordedRequest&) { return Reply(signedJSON(200, body).bytes()); };
    EXPECT_EQ(messageOf([&] { otp(); }), "Geen geldige sessie ontvangen.") << body;
  }
  answer = [&](const RecordedRequest&) { return Reply(signedJSON(200, "not json").bytes()); };
  const std::string parseError = messageOf([&] { otp(); });
  EXPECT_NE(parseError, "no failure");
  EXPECT_NE(parseError, "Geen geldige sessie ontvangen.");
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/v1/challenge");
}

// Drives the command line. otp with only an account uses the default purpose, and an explicit
// empty purpose is sent empty. A lower-case account id goes out upper case. Each command prints
// one line to out and nothing to err.
TEST_F(SignedRequests, CommandLineSendsThePurposeUnchanged) {
  std::ostringstream out, err;
  EXPECT_EQ(AgentClient::main({"otp", accountText}, out, err), 0) << err.str();
  EXPECT_EQ(postedBody(1)["purpose"], "Aanmelden");
  EXPECT_EQ(AgentClient::main({"otp", "0f8fad5b-d9cb-469f-a165-70867728950e", ""}, out, err), 0) << err.str();
  EXPECT_EQ(postedBody(3)["purpose"], "");
  EXPECT_EQ(postedBody(3)["account_id"], accountText);
  EXPECT_EQ(AgentClient::main({"accounts"}, out, err), 0) << err.str();
  EXPECT_EQ(postedBody(5)["purpose"], "Lijst toegestane accounts");
  const std::string printed = out.str();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
  EXPECT_TRUE(printed.ends_with("{\"accounts\":[]}\n"));
  EXPECT_EQ(err.str(), "");
}

// Pinning and pairing ------------------------------------------------------------

class Pinning : public Wire {
 protected:
  // The server-info reply is unsigned, since pinning runs before any key is trusted. Each call
  // gets its own profile, "fresh" by default, so an earlier pin never affects a later case. It
  // returns the printed text on success, else the failure message.
  std::string pin(const std::string& typed, const json& info, const Profile& profile = "fresh") {
    answer = [body = info.dump()](const RecordedRequest&) { return Reply(SignedReply(200, body).bytes()); };
    std::ostringstream out;
    const std::string result = messageOf([&] { AgentClient::pinServer(typed, profile, false, out); });
    return result == "no failure" ? out.str() : result;
  }
  // A consistent server-info answer for key: its Base64 form and its fingerprint.
  json infoFor(const vostrand::Bytes& key) const {
    return json{{"public_key", vostrand::Base64::encode(key)}, {"fingerprint", ServerInfo::fingerprintOf(key)}};
  }
};

// A typed fingerprint matches in either case, yet an answer whose fingerprint field is upper-cased
// is a mismatch. A typed fingerprint for another key is a mismatch, and so is a 31-byte key with
// its own fingerprint. Undecodable keys and a missing fingerprint also fail.
TEST_F(Pinning, FingerprintTable) {
  const vostrand::Bytes key = serverKey.publicKey().raw();
  const std::string fingerprint = ServerInfo::fingerprintOf(key);
  std::string upper = fingerprint;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string mismatch = "Serverafdruk komt niet overeen met Pelmora.";
  const std::string done = "Pelmora-server geverifieerd en vastgezet.\n";

  EXPECT_EQ(pin(fingerprint, infoFor(key)), done);
  EXPECT_EQ(AgentClient::loadServerPin("fresh"), key);
  EXPECT_EQ(pin(upper, infoFor(key), "typed-upper"), done);

  json upperAnswer = infoFor(key);
  upperAnswer["fingerprint"] = upper;
  EXPECT_EQ(pin(fingerprint, upperAnswer, "p1"), mismatch);
  EXPECT_EQ(pin(ServerInfo::fingerprintOf(otherKey.publicKey().raw()), infoFor(key), "p2"), mismatch);
  const vostrand::Bytes shortKey(key.begin(), key.end() - 1);
  EXPECT_EQ(pin(ServerInfo::fingerprintOf(shortKey), infoFor(shortKey), "p3"), mismatch);
  EXPECT_NE(pin(fingerprint, json{{"public_key", "%%%"}, {"fingerprint", fingerprint}}, "p4"), done);
  EXPECT_NE(pin(fingerprint, json{{"public_key", vostrand::Base64::encode(key)}}, "p5"), done);
  // None of the refused profiles got a pin, so loading each must report invalidIdentity.
  for (const char* profile : {"p1", "p2", "p3", "p4", "p5"}) {
    EXPECT_EQ(messageOf([&] { AgentClient::loadServerPin(profile); }),
              std::string(ClientError::description(ClientError::invalidIdentity)))
        << profile << " must have no pin";
  }
  // Pinning only ever fetches server-info; it makes no other request.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method + " " + request.target, "GET /v1/server-info");
  }
}

class Pairing : public Wire {
 protected:
  // statuses lists the successive /v1/pair/status answers, and pairingAnswer is the 202 body for
  // /v1/pair.
  std::vector<std::string> statuses;  // answers of /v1/pair/status in turn
  std::string pairingAnswer = json{{"pairing_id", "C0FFEE00-1234-4ABC-8DEF-0123456789AB"}, {"status", "pending"}}.dump();

  void SetUp() override {
    Wire::SetUp();
    answer = [this](const RecordedRequest& request) {
      if (request.target == "/v1/pair") return Reply(signedJSON(202, pairingAnswer).bytes());
      // The first logged request is the POST to /v1/pair. If the log already holds the current
      // poll, size minus 2 is this poll's index from 0, and polls past the end of the list repeat
      // its last entry.
      const std::size_t polled = server.requests().size() - 2;
      const std::string status = polled < statuses.size() ? statuses[polled] : statuses.back();
      return Reply(signedJSON(200, status).bytes());
    };
  }

  // Returns what pair printed together with the failure text, or "no failure".
  std::pair<std::string, std::string> pair(const std::string& name, const Profile& profile = std::nullopt) {
    std::ostringstream out;
    const std::string result = messageOf([&] { AgentClient::pair(name, profile, out, clock); });
    return {out.str(), result};
  }
};

// The first status is an unrecognised value and the second has no string status, so polling
// continues to the third, approved. That makes one POST plus three GETs, four requests in all.
TEST_F(Pairing, ApprovedAfterPendingAndUnreadableAnswers) {
  statuses = {json{{"status", "unknown"}}.dump(), json{{"state", "approved"}, {"status", 1}}.dump(),
              json{{"status", "approved"}}.dump()};
  const auto [out, result] = pair("  Claude Code ");
  EXPECT_EQ(result, "no failure");

  const Identity identity = AgentClient::loadIdentity(std::nullopt);
  const auto publicKey = vostrand::Ed25519PrivateKey::fromRaw(identity.privateKey)->publicKey();
  // The output is the pairing line with the public key's fingerprint, followed by the success
  // line.
  EXPECT_EQ(out,
            "Koppelverzoek C0FFEE00-1234-4ABC-8DEF-0123456789AB verzonden. Vergelijk sleutelafdruk " +
                vostrand::publicKeyFingerprint(publicKey.raw()) +
                " in Pelmora voordat je goedkeurt.\nGekoppeld. Stel nu accountrechten in Pelmora in.\n");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  const auto request = vostrand::PairingRequest::fromJSON(json::parse(requests[0].body));
  // Seven keys. The name keeps its leading and trailing spaces exactly as given.
  EXPECT_EQ(json::parse(requests[0].body).size(), 7u);
  EXPECT_EQ(request.protocolVersion, 1);
  EXPECT_EQ(request.agentID, identity.agentID);
  EXPECT_EQ(request.name, "  Claude Code ");
  EXPECT_EQ(request.publicKey, publicKey.raw());
  EXPECT_EQ(request.timestamp, 1'765'700'000);
  EXPECT_EQ(request.nonce.size(), 22u);
  EXPECT_TRUE(publicKey.verify(request.signature, vostrand::BrokerCanonical::pairing(request)));
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method + " " + requests[i].target,
              "GET /v1/pair/status?id=C0FFEE00-1234-4ABC-8DEF-0123456789AB");
  }
}

// A user_denied status ends pairing with the refusal text after the pairing line has already been
// printed. Requests 0 and 2 are the two POSTs, each followed by one poll, and both carry the same
// agent_id.
TEST_F(Pairing, RefusalKeepsThePairingLineAndTheIdentity) {
  statuses = {json{{"status", "user_denied"}}.dump()};
  const auto [firstOut, firstResult] = pair("agent");
  EXPECT_EQ(firstResult, "Koppeling geweigerd.");
  EXPECT_TRUE(firstOut.starts_with("Koppelverzoek ")) << firstOut;
  // Pairing again reuses the identity, so the fingerprint stays the same.
  const auto [secondOut, secondResult] = pair("agent");
  EXPECT_EQ(secondResult, "Koppeling geweigerd.");
  EXPECT_EQ(secondOut, firstOut);
  const auto requests = server.requests();
  EXPECT_EQ(json::parse(requests[0].body)["agent_id"], json::parse(requests[2].body)["agent_id"]);
}

// A pairing reply without a valid pairing_id fails with the missing-ID text before anything is
// printed. An unparseable "{" reply fails with some other message.
TEST_F(Pairing, UnusableAnswers) {
  statuses = {json{{"status", "approved"}}.dump()};
  for (const std::string& bad : {json{{"status", "pending"}}.dump(), json{{"pairing_id", "nope"}}.dump(),
                                 json{{"pairing_id", 7}}.dump(), std::string("[]")}) {
    pairingAnswer = bad;
    const auto [out, result] = pair("agent");
    EXPECT_EQ(result, "Geen koppel-ID ontvangen.") << bad;
    EXPECT_EQ(out, "");
  }
  pairingAnswer = "{";
  const auto [out, result] = pair("agent");
  EXPECT_NE(result, "no failure");
  EXPECT_NE(result, "Geen koppel-ID ontvangen.");
}

// The profile "unpinned" has no pin. The single POST to /v1/pair is delivered, its answer is
// refused as serverNotPinned, and nothing is printed. The identity file that the attempt created
// remains.
TEST_F(Pairing, WithoutPinTheRequestIsDeliveredThenRefused) {
  const auto [out, result] = pair("agent", "unpinned");
  EXPECT_EQ(result, ClientError::description(ClientError::serverNotPinned));
  EXPECT_EQ(out, "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/pair");
  EXPECT_TRUE(fs::exists(AgentClient::identityURL("unpinned")));
}

}  // namespace
