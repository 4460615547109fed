// The local API over real loopback sockets: the server's identity and life
// cycle, every refusal of the request reader, the routes and their error
// mapping. Every answer read through the fixture is checked for its framing and
// its Ed25519 signature.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <tuple>
#include <string>
#include <thread>

#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/EmbeddedResources.h"
#include "VostrandCore/Keychain/KeychainError.h"
#include "VostrandCore/LocalAPI/LocalAPIFixture.h"

namespace pelmora::testing {
namespace {

using nlohmann::json;
using vostrand::GrantMode;
using vostrand::LocalAPI;
using vostrand::LocalAPIError;
using vostrand::UUID;

std::string withPort(std::string text, std::uint16_t port) {
  const std::string placeholder = "{port}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), std::to_string(port));
  }
  return text;
}

// A GET request whose header block (everything before CR LF CR LF) has exactly `size` bytes.
std::string headerBlockOfSize(std::uint16_t port, std::size_t size) {
  // The fixed prefix is under a hundred bytes, so size must be at least that long; the filler goes
  // into an unknown header so that only the block's length differs between the 8192-byte and
  // 8193-byte cases.
  std::string block = "GET /v1/challenge HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Fill: ";
  block.append(size - block.size(), 'a');
  return block + "\r\n\r\n";
}

// ---------------------------------------------------------------------------
// Identity and life cycle

TEST(LocalAPIIdentity, FingerprintIsFirstTwentyBytesOfSHA256InLowerCaseHex) {
  // The fingerprint is the lower-case hex of a SHA-256 digest cut to 20 bytes, which gives 40
  // characters; these two expected strings pin both the truncation and the letter case.
  EXPECT_EQ(LocalAPI::fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4");
  EXPECT_EQ(LocalAPI::fingerprint(vostrand::byteView("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a3");
  EXPECT_EQ(LocalAPI::port, 38423);
}

TEST(LocalAPIIdentity, ErrorDescriptionNamesTheErrorNumber) {
  // The error keeps the number it is given and puts it, in parentheses, into the Dutch text that
  // what() returns.
  LocalAPIError error(LocalAPIError::cannotListen, 98);
  EXPECT_STREQ(error.what(), "Lokale broker kan niet starten (socketfout 98).");
  EXPECT_EQ(error.errorNumber(), 98);
}

// serverKey is the fixture's signing key; the server exposes its raw 32-byte public half, and the
// 40-character fingerprint comes from those same bytes through the static function.
TEST_F(LocalAPIFixture, ServerKeyAndFingerprintComeFromTheSigningKey) {
  EXPECT_EQ(api->serverPublicKey(), serverKey.publicKey().raw());
  EXPECT_EQ(api->serverPublicKey().size(), 32u);
  EXPECT_EQ(api->serverFingerprint(), LocalAPI::fingerprint(api->serverPublicKey()));
  EXPECT_EQ(api->serverFingerprint().size(), 40u);
}

TEST_F(LocalAPIFixture, StartOnAPortInUseThrowsCannotListenWithTheErrno) {
  // This second server is built on the fixture's port while the fixture's own server already
  // listens there, so its bind fails with EADDRINUSE.
  LocalAPI second(broker, port, serverKey, nullptr, clock);
  try {
    second.start();
    // FAIL() ends the test body at once, so reaching it means start() returned normally.
    FAIL() << "start() succeeded on a port in use";
  } catch (const LocalAPIError& error) {
    EXPECT_EQ(error.kind(), LocalAPIError::cannotListen);
    EXPECT_EQ(error.errorNumber(), EADDRINUSE);
    EXPECT_EQ(error.errorDescription(),
              "Lokale broker kan niet starten (socketfout " + std::to_string(EADDRINUSE) + ").");
  }
  // A failed start leaves the listening port at 0, the same value a server reports before it was
  // ever started.
  EXPECT_EQ(second.listeningPort(), 0);
  // The first server is untouched.
  EXPECT_EQ(call("GET", "/v1/challenge").status, 200);
}

TEST_F(LocalAPIFixture, ListensOnIPv4LoopbackAddressOnly) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  // errno is read right after the failing connect, before any other call can change it.
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(fd);
}

TEST_F(LocalAPIFixture, ListeningAndAcceptedSocketsAreCloseOnExec) {
  // Hold one connection open so that its accepted socket exists.
  int client = connectLoopback(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(sendAll(client, "GET /v1/chal"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int serverSockets = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  // Test and server share one process, so /proc/self/fd lists both server descriptors; "." and
  // "..", the directory's own descriptor, files and non-IPv4 sockets are all skipped.
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port) continue;  // the client's own end has another local port
    ++serverSockets;
    // A descriptor with FD_CLOEXEC is closed on exec, so a child program started from this process
    // does not inherit the server's sockets.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  ::closedir(dir);
  EXPECT_EQ(serverSockets, 2);  // the listener and the accepted connection
  ::close(client);
}

TEST_F(LocalAPIFixture, StopClosesTheListenerAndLetsTheConnectionInHandFinish) {
  // Ten bytes of a valid request go out before stop(), so the accepted connection is still
  // mid-read when the listener closes.
  int client = connectLoopback(port);
  ASSERT_GE(client, 0);
  auto request = requestText(port, "GET", "/v1/challenge");
  ASSERT_TRUE(sendAll(client, request.substr(0, 10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  api->stop();
  // After stop() a fresh connect is refused, yet the connection already accepted is still served
  // once the rest of its bytes arrive.
  EXPECT_LT(connectLoopback(port), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  api->stop();  // a second stop does nothing

  ASSERT_TRUE(sendAll(client, request.substr(10)));
  // readUntilClosed returns only after the server closes its end, so the whole answer is in hand
  // before it is parsed.
  auto response = parseResponse(readUntilClosed(client));
  ::close(client);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(signedResponseProblem(*response, api->serverPublicKey()), "");
  // listeningPort() keeps reporting the port after stop(), unlike a failed start, which leaves it
  // at 0.
  EXPECT_EQ(api->listeningPort(), port);
}

TEST(LocalAPILifeCycle, StopBeforeStartDoesNothing) {
  InMemoryBrokerStore store;
  FakeClock clock;
  // A bare broker and server built outside the fixture, with port 0 and no approval function, and
  // never started.
  auto broker = std::make_shared<vostrand::AgentBroker>(store, store, clock);
  LocalAPI api(broker, 0, vostrand::Ed25519PrivateKey::generate(), nullptr, clock);
  api.stop();
  EXPECT_EQ(api.listeningPort(), 0);
}

// ---------------------------------------------------------------------------
// The request reader

struct ReaderCase {
  const char* name;
  std::string raw;  // "{port}" stands for the listening port
};

// Every case must be refused by the reader itself: the answer is 400 bad_request and exactly one
// new audit record appears, with action "http", decision "denied" and no agent, unlike router
// refusals, which are recorded under the path.
TEST_F(LocalAPIFixture, EveryRefusalOfTheReaderAnswers400AndRecordsAnHTTPAttempt) {
  // These are the two header lines most cases share; the "{port}" in them is filled in per case by
  // withPort.
  const std::string host = "Host: 127.0.0.1:{port}\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::vector<ReaderCase> cases{
      {"header block of 8193 bytes", headerBlockOfSize(port, 8193)},
      {"Content-Length 16385", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: 16385\r\n\r\n{}"},
      {"Content-Length 0", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: 0\r\n\r\n"},
      {"Content-Length -1", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: -1\r\n\r\n{}"},
      {"Content-Length word", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: two\r\n\r\n{}"},
      {"Content-Length empty", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length:\r\n\r\n{}"},
      {"Content-Length sign only", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: +\r\n\r\n{}"},
      {"Content-Length overflowing",
       "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: 99999999999999999999\r\n\r\n{}"},
      {"Content-Length hexadecimal", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: 0x2\r\n\r\n{}"},
      {"POST without Content-Length", "POST /v1/otp HTTP/1.1\r\n" + host + json + "\r\n{}"},
      {"POST with only a spaced Content-Length name",
       "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length : 2\r\n\r\n{}"},
      {"POST without Content-Type", "POST /v1/otp HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}"},
      {"Content-Type with a parameter",
       "POST /v1/otp HTTP/1.1\r\n" + host + "Content-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}"},
      {"Content-Type in other case",
       "POST /v1/otp HTTP/1.1\r\n" + host + "Content-Type: Application/JSON\r\nContent-Length: 2\r\n\r\n{}"},
      {"POST with more body than declared", "POST /v1/otp HTTP/1.1\r\n" + host + json + "Content-Length: 2\r\n\r\n{}{}"},
      {"GET with Content-Length 0", "GET /v1/challenge HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
      {"GET followed by a byte", "GET /v1/challenge HTTP/1.1\r\n" + host + "\r\nx"},
      {"Host localhost", "GET /v1/challenge HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"},
      {"Host without port", "GET /v1/challenge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"Host with another port", "GET /v1/challenge HTTP/1.1\r\nHost: 127.0.0.1:1{port}\r\n\r\n"},
      {"no Host", "GET /v1/challenge HTTP/1.1\r\nAccept: */*\r\n\r\n"},
      {"two Host headers differing in case", "GET /v1/challenge HTTP/1.1\r\n" + host + "host: 127.0.0.1:{port}\r\n\r\n"},
      {"duplicate unknown header", "GET /v1/challenge HTTP/1.1\r\n" + host + "X-A: 1\r\nx-a: 2\r\n\r\n"},
      {"empty Origin", "GET /v1/challenge HTTP/1.1\r\n" + host + "Origin:\r\n\r\n"},
      {"Origin", "GET /v1/challenge HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:{port}\r\n\r\n"},
      {"Transfer-Encoding",
       "POST /v1/otp HTTP/1.1\r\n" + host + json + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}"},
      {"HTTP/1.0", "GET /v1/challenge HTTP/1.0\r\n" + host + "\r\n"},
      {"lower-case method", "get /v1/challenge HTTP/1.1\r\n" + host + "\r\n"},
      {"PUT", "PUT /v1/challenge HTTP/1.1\r\n" + host + json + "Content-Length: 2\r\n\r\n{}"},
      {"target with a double slash", "GET //v1/challenge HTTP/1.1\r\n" + host + "\r\n"},
      {"target with two dots", "GET /v1/../v1/challenge HTTP/1.1\r\n" + host + "\r\n"},
      {"target without leading slash", "GET v1/challenge HTTP/1.1\r\n" + host + "\r\n"},
      {"absolute-form target", "GET http://127.0.0.1:{port}/v1/challenge HTTP/1.1\r\n" + host + "\r\n"},
      {"four pieces in the request line", "GET /v1/challenge HTTP/1.1 x\r\n" + host + "\r\n"},
      {"tab as request-line separator", "GET\t/v1/challenge HTTP/1.1\r\n" + host + "\r\n"},
      {"header line without colon", "GET /v1/challenge HTTP/1.1\r\n" + host + "Accept */*\r\n\r\n"},
      {"header with empty name", "GET /v1/challenge HTTP/1.1\r\n" + host + ": x\r\n\r\n"},
      {"header block not UTF-8", "GET /v1/challenge HTTP/1.1\r\n" + host + "X-Name: caf\xe9\r\n\r\n"},
      {"empty header block", "\r\n\r\n"},
  };

  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    clock.advance(61);  // out of the window of the broker's denied-audit limiter
    // The count is taken after the clock step, so each case must add exactly one record.
    auto before = broker->auditEvents().size();
    expectError(callRaw(withPort(testCase.raw, port)), 400, "bad_request");
    auto events = broker->auditEvents();
    ASSERT_EQ(events.size(), before + 1);
    // The new record sits at the front, so auditEvents() lists the newest first.
    EXPECT_EQ(events.front().action, "http");
    EXPECT_EQ(events.front().policyDecision, "denied");
    EXPECT_EQ(events.front().result, "bad_request");
    // The reader refuses before any body is decoded, so no agent can be attached to the record.
    EXPECT_FALSE(events.front().agentID);
  }
}

TEST_F(LocalAPIFixture, PeerThatStopsSendingBeforeTheRequestEndsIsAnswered400) {
  // Three partial requests: nothing at all, a request line with no end of the header block, and a
  // POST declaring 10 body bytes but sending only 4.
  for (const std::string& partial : std::vector<std::string>{std::string(), "GET /v1/challenge HTTP/1.1\r\n",
                              withPort("POST /v1/otp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: "
                                       "application/json\r\nContent-Length: 10\r\n\r\n{\"a\"",
                                       port)}) {
    SCOPED_TRACE(partial);
    int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendAll(client, partial));
    ::shutdown(client, SHUT_WR);
    auto response = parseResponse(readUntilClosed(client));
    ::close(client);
    ASSERT_TRUE(response);
    EXPECT_EQ(signedResponseProblem(*response, api->serverPublicKey()), "");
    expectError(*response, 400, "bad_request");
  }
}

TEST_F(LocalAPIFixture, ReaderAcceptsWhatTheRulesAllow) {
  // Cases at the edge of the rules: a header block of exactly the 8192-byte limit, extra spaces
  // between request-line parts, a Host name in any case with spaces and tabs around its value, and
  // unknown headers in any order.
  const std::vector<ReaderCase> cases{
      {"header block of exactly 8192 bytes", headerBlockOfSize(port, 8192)},
      {"two spaces between the parts", "GET  /v1/challenge  HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"},
      {"lower-case host without space", "GET /v1/challenge HTTP/1.1\r\nhost:127.0.0.1:{port}\r\n\r\n"},
      {"host value with tabs and spaces", "GET /v1/challenge HTTP/1.1\r\nHOST: \t127.0.0.1:{port} \t\r\n\r\n"},
      {"unknown headers", "GET /v1/challenge HTTP/1.1\r\nUser-Agent: t\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n\r\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(callRaw(withPort(testCase.raw, port)).status, 200);
  }
}

TEST_F(LocalAPIFixture, HeaderBlockOfFullSizeIsAcceptedEvenWhenItArrivesByteByByte) {
  // The full text is 8196 bytes, the 8192-byte block followed by CR LF CR LF.
  auto raw = headerBlockOfSize(port, 8192);
  int client = connectLoopback(port);
  ASSERT_GE(client, 0);
  // The first 8190 bytes at once, then the rest one byte per write.
  ASSERT_TRUE(sendAll(client, raw.substr(0, 8190)));
  // The last six bytes go one per write with 20 ms pauses, so the block reaches the limit across
  // several reads; the 200 shows the reader does not refuse it early.
  for (std::size_t i = 8190; i < raw.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sendAll(client, raw.substr(i, 1)));
  }
  auto response = parseResponse(readUntilClosed(client));
  ::close(client);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(LocalAPIFixture, RequestInManySmallPiecesIsAccepted) {
  auto raw = requestText(port, "GET", "/v1/server-info");
  int client = connectLoopback(port);
  ASSERT_GE(client, 0);
  // Each byte is its own write with a 5 ms pause, so the reader must assemble the request line and
  // headers from single-byte reads.
  for (char c : raw) {
    ASSERT_TRUE(sendAll(client, std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto response = parseResponse(readUntilClosed(client));
  ::close(client);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(signedResponseProblem(*response, api->serverPublicKey()), "");
}

TEST_F(LocalAPIFixture, BodiesAtTheLimitsReachTheRouter) {
  // A refusal by the router is recorded under the path, one by the reader under "http".
  std::string big(16384, ' ');
  big.front() = '{';
  big.back() = '}';
  const std::vector<std::pair<const char*, std::string>> cases{
      {"16384 body bytes", requestText(port, "POST", "/v1/otp", big)},
      {"Content-Length with a plus sign",
       withPort("POST /v1/otp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                "Content-Length: +12\r\n\r\n{\"a\":123456}",
                port)},
  };
  for (const auto& [name, raw] : cases) {
    SCOPED_TRACE(name);
    clock.advance(61);
    expectError(callRaw(raw), 400, "bad_request");
    // The ASSERT stops this iteration before a missing record could be dereferenced on the next
    // line.
    ASSERT_TRUE(newestEvent());
    EXPECT_EQ(newestEvent()->action, "/v1/otp");
  }
}

// ---------------------------------------------------------------------------
// Routes

TEST_F(LocalAPIFixture, ChallengeGivesVersionSessionAndWholeSeconds) {
  // The clock stands 0.875 s into a second; the answer's timestamp must be the integer
  // 1'800'000'123, so the fraction is dropped, not rounded.
  clock.set(1'800'000'123.875);
  auto response = call("GET", "/v1/challenge");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  auto body = json(response);
  // Exactly three keys: the protocol version, the broker's session identifier and the whole-second
  // time.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["protocol_version"], 1);
  EXPECT_EQ(body["session_id"], broker->sessionID().uuidString());
  ASSERT_TRUE(body["timestamp"].is_number_integer());
  EXPECT_EQ(body["timestamp"].get<std::int64_t>(), 1'800'000'123);
}

TEST_F(LocalAPIFixture, ServerInformationGivesKeyAndFingerprint) {
  auto response = call("GET", "/v1/server-info");
  EXPECT_EQ(response.status, 200);
  auto body = json(response);
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["public_key"], vostrand::Base64::encode(api->serverPublicKey()));
  // 32 key bytes in standard Base64 take 11 four-character groups, 44 characters with one pad.
  EXPECT_EQ(body["public_key"].get<std::string>().size(), 44u);
  EXPECT_EQ(body["fingerprint"], api->serverFingerprint());
}

TEST_F(LocalAPIFixture, DocumentationIsServedAsMarkdownFromTheBuiltInCopy) {
  auto response = call("GET", "/docs/agent_auth.md");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "text/markdown; charset=utf-8");
  // The served body must equal the resource compiled into the program byte for byte, and it must
  // mention pin-server.
  auto builtIn = vostrand::embeddedResource("agent_auth.md");
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(response.body, std::string(*builtIn));
  EXPECT_NE(response.body.find("pin-server"), std::string::npos);
}

TEST_F(LocalAPIFixture, UnknownRoutesAnswer404AndRecordNothing) {
  const UUID id = UUID::random();
  const std::string uuid = id.uuidString();
  // Only an exact method and path reach a route. The status route takes exactly one query
  // parameter named id holding a whole UUID, so any other query, an empty or cut id, a second
  // parameter, a trailing slash or a lone percent sign falls through to 404.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"GET", "/v1/challenge?x=1"},
      {"GET", "/v1/otp"},
      {"GET", "/v1/accounts"},
      {"POST", "/v1/challenge"},
      {"POST", "/docs/agent_auth.md"},
      {"POST", "/v1/pair/status?id=" + uuid},
      {"GET", "/"},
      {"GET", "/v1/pair"},
      {"GET", "/v1/pair/status"},
      {"GET", "/v1/pair/status?"},
      {"GET", "/v1/pair/status?id=" + uuid + "&x=1"},
      {"GET", "/v1/pair/status?id=" + uuid + "&id=" + uuid},
      {"GET", "/v1/pair/status?ident=" + uuid},
      {"GET", "/v1/pair/status?id"},
      {"GET", "/v1/pair/status?id="},
      {"GET", "/v1/pair/status?id=not-a-uuid"},
      {"GET", "/v1/pair/status?id=" + uuid.substr(1)},
      {"GET", "/v1/pair/statusx?id=" + uuid},
      {"GET", "/v1/pair/status/?id=" + uuid},
      {"GET", "/v1/pair/status?id=" + uuid + "%"},
  };
  auto before = broker->auditEvents().size();
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    auto response = method == "POST" ? call(method, target, std::string("{}")) : call(method, target);
    expectError(response, 404, "not_found");
  }
  // Unlike refusals by the reader or of a body, a 404 adds no audit record at all.
  EXPECT_EQ(broker->auditEvents().size(), before);
}

TEST_F(LocalAPIFixture, PairingAnswers202AndItsStatusFollowsTheDecision) {
  TestAgent agent;
  // An identifier the broker never issued answers 200 with status unknown, not 404.
  EXPECT_EQ(json(call("GET", "/v1/pair/status?id=" + UUID::random().uuidString())),
            (nlohmann::json{{"status", "unknown"}}));

  // Pairing answers 202 Accepted with two keys, the pending status and the new pairing identifier.
  auto response = call("POST", "/v1/pair", TestAgent::text(agent.pairing("Claude", now())));
  ASSERT_EQ(response.status, 202);
  EXPECT_EQ(response.reason, "Accepted");
  auto body = json(response);
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["status"], "pending");
  auto pairingID = UUID::parse(body["pairing_id"].get<std::string>());
  ASSERT_TRUE(pairingID);
  // uuidString() gives upper case, so the identifier must arrive in upper case to survive this
  // round trip through parse.
  EXPECT_EQ(body["pairing_id"], pairingID->uuidString());  // upper case

  auto lower = pairingID->uuidString();
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The status route accepts the id in either case, and a path holding a percent-escaped byte
  // still reaches it, so escapes are decoded before the route is matched.
  for (const std::string& target : {"/v1/pair/status?id=" + pairingID->uuidString(), "/v1/pair/status?id=" + lower,
                                    "/v1/pair/%73tatus?id=" + pairingID->uuidString()}) {
    SCOPED_TRACE(target);
    auto status = call("GET", target);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(json(status), (nlohmann::json{{"status", "pending"}}));
  }

  // The decision is made directly on the broker, and the next status read reflects it.
  broker->decidePairing(*pairingID, true);
  EXPECT_EQ(json(call("GET", "/v1/pair/status?id=" + pairingID->uuidString())),
            (nlohmann::json{{"status", "approved"}}));
}

TEST_F(LocalAPIFixture, BodiesThatFailTheStrictFieldCheckAre400AndRecordedUnderThePath) {
  TestAgent agent;
  auto account = addAccount();
  auto accountsBody = nlohmann::json::parse(signedText(agent, "accounts", std::nullopt));
  auto otpBody = nlohmann::json::parse(signedText(agent, "otp", account.id));
  auto pairingBody = nlohmann::json::parse(TestAgent::text(agent.pairing("Agent", now())));

  // Both helpers take the body by value, so every case starts from the untouched parsed body.
  auto without = [](nlohmann::json body, const char* key) {
    body.erase(key);
    return body.dump();
  };
  auto with = [](nlohmann::json body, const char* key, nlohmann::json value) {
    body[key] = std::move(value);
    return body.dump();
  };
  auto otpText = otpBody.dump();
  // Each body either breaks its route's exact key set or is not one flat JSON object, so the
  // strict check refuses it before decoding. The repeated-key and trailing-comma cases drop the
  // final brace of the serialised text and append to it. The escaped-key case inserts a key right
  // after the opening brace.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases{
      {"accounts body carrying account_id", "/v1/accounts", with(accountsBody, "account_id", account.id.uuidString())},
      {"otp body without account_id", "/v1/otp", without(otpBody, "account_id")},
      {"otp body with a repeated key", "/v1/otp", otpText.substr(0, otpText.size() - 1) + ",\"nonce\":\"x\"}"},
      {"otp body with an extra key", "/v1/otp", with(otpBody, "extra", 1)},
      {"otp body with a nested object", "/v1/otp", with(otpBody, "purpose", nlohmann::json::object())},
      {"otp body with a nested array", "/v1/otp", with(otpBody, "purpose", nlohmann::json::array())},
      {"otp body with a trailing comma", "/v1/otp", otpText.substr(0, otpText.size() - 1) + ",}"},
      {"otp body with text after the brace", "/v1/otp", otpText + " x"},
      {"otp body that is an array", "/v1/otp", "[" + otpText + "]"},
      {"pairing body without signature", "/v1/pair", without(pairingBody, "signature")},
      {"pairing body with an escaped key", "/v1/pair",
       with(pairingBody, "nonce", "x").replace(1, 0, "\"n\\u0061me2\":1,")},
  };
  for (const auto& [name, path, body] : cases) {
    SCOPED_TRACE(name);
    clock.advance(61);
    expectError(call("POST", path, body), 400, "bad_request");
    ASSERT_TRUE(newestEvent());
    // The record carries the request path, which tells a router refusal apart from one by the
    // reader, recorded as "http".
    EXPECT_EQ(newestEvent()->action, path);
    EXPECT_EQ(newestEvent()->result, "bad_request");
  }
}

TEST_F(LocalAPIFixture, BodiesWithTheRightKeysButWrongValuesAre400FromTheDecoder) {
  TestAgent agent;
  auto otpBody = nlohmann::json::parse(signedText(agent, "otp", UUID::random()));
  // Each change keeps the key set intact, so the strict check passes and the decoder refuses the
  // value: a string for a number, a malformed UUID, a boolean timestamp, invalid Base64, a number
  // for an identifier.
  const std::vector<std::pair<const char*, nlohmann::json>> changes{
      {"protocol_version", "1"},
      {"agent_id", "not-a-uuid"},
      {"timestamp", true},
      {"signature", "not base64!"},
      {"account_id", 7},
  };
  for (const auto& [key, value] : changes) {
    SCOPED_TRACE(key);
    clock.advance(61);
    auto body = otpBody;
    body[key] = value;
    expectError(call("POST", "/v1/otp", body.dump()), 400, "bad_request");
    EXPECT_EQ(newestEvent()->action, "/v1/otp");
  }
  clock.advance(61);
  // A body missing its colon fails the strict check itself, before any decoding.
  expectError(call("POST", "/v1/otp", std::string("{\"a\" 1}")), 400, "bad_request");
}

TEST_F(LocalAPIFixture, AccountListAndCodeForAnAutoGrant) {
  TestAgent agent;
  // The three accounts get the auto, confirm and deny grants, in that order.
  pair(agent);
  auto first = addAccount(true, "Example", "alice");
  auto hidden = addAccount(false, "Hidden", "bob");
  auto second = addAccount(true, "", "carol");
  grant(agent, first, GrantMode::auto_);
  grant(agent, second, GrantMode::confirm);
  grant(agent, hidden, GrantMode::deny);

  // The list holds the auto and confirm accounts in the order they were added and leaves out the
  // one granted deny; an empty issuer comes back as an empty string.
  auto list = call("POST", "/v1/accounts", signedText(agent, "accounts", std::nullopt, "Lijst toegestane accounts"));
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(json(list), (nlohmann::json{{"accounts",
                                          {{{"id", first.id.uuidString()}, {"issuer", "Example"}, {"name", "alice"}},
                                           {{"id", second.id.uuidString()}, {"issuer", ""}, {"name", "carol"}}}}}));

  // The clock stands fifteen and a half seconds into the code's period. The expiry shown ends on
  // second :30, 14.5 seconds later, and seconds_remaining is 15, so the half second is counted up.
  clock.set(1'800'000'015.5);
  auto code = call("POST", "/v1/otp", signedText(agent, "otp", first.id));
  EXPECT_EQ(code.status, 200);
  EXPECT_EQ(code.header("Content-Type"), "application/json; charset=utf-8");
  auto body = json(code);
  EXPECT_EQ(body["account_id"], first.id.uuidString());
  // The code is recomputed from the account at the same clock time, so the route must take its
  // time from the shared clock.
  EXPECT_EQ(body["otp"], vostrand::TOTP::code(first, clock.now()));
  EXPECT_EQ(body["expires_at"], "2027-01-15T08:00:30Z");
  EXPECT_EQ(body["seconds_remaining"], 15);
  EXPECT_TRUE(UUID::parse(body["request_id"].get<std::string>()));
  std::lock_guard lock(approvalMutex);
  EXPECT_TRUE(approvalCalls.empty());  // an auto grant never asks
}

TEST_F(LocalAPIFixture, ConfirmGrantAsksWithTheRequestsPurposeUnchanged) {
  TestAgent agent;
  pair(agent);
  auto account = addAccount();
  grant(agent, account, GrantMode::confirm);
  // The purpose holds multi-byte UTF-8; the literal is split before "e" because a hex escape would
  // otherwise swallow that following hex digit.
  const std::string purpose = "Inloggen bij Example \xe2\x80\x94 stra\xc3\x9f" "e";

  // approvalAnswer sets what the fixture's approval function returns. True gives the code, false
  // gives 403 approval_denied, and both calls are recorded with the purpose byte for byte.
  approvalAnswer = true;
  EXPECT_EQ(call("POST", "/v1/otp", signedText(agent, "otp", account.id, purpose)).status, 200);
  approvalAnswer = false;
  expectError(call("POST", "/v1/otp", signedText(agent, "otp", account.id, purpose)), 403, "approval_denied");

  std::lock_guard lock(approvalMutex);
  ASSERT_EQ(approvalCalls.size(), 2u);
  EXPECT_EQ(approvalCalls[0].agentID, agent.id);
  EXPECT_EQ(approvalCalls[0].accountID, account.id);
  EXPECT_EQ(approvalCalls[0].purpose, purpose);
}

TEST_F(LocalAPIFixture, BrokerRefusalsMapToTheirStatusAndCode) {
  TestAgent agent;
  pair(agent);
  auto account = addAccount();
  auto closed = addAccount();
  grant(agent, account, GrantMode::auto_);
  TestAgent stranger;

  auto otp = [&](const TestAgent& who, const vostrand::UUID& accountID) {
    return call("POST", "/v1/otp", signedText(who, "otp", accountID));
  };

  // stranger was never paired, so its signed request is unknown to the broker.
  expectError(call("POST", "/v1/accounts", signedText(stranger, "accounts", std::nullopt)), 401, "agent_unknown");
  // closed was added but never granted to the agent.
  expectError(otp(agent, closed.id), 403, "account_not_authorized");

  // A request built for the right agent and account gets a signature by another key over other
  // bytes.
  auto forged = agent.request("otp", account.id, broker->sessionID(), now());
  forged.signature = stranger.key.sign(vostrand::byteView("something else"));
  expectError(call("POST", "/v1/otp", TestAgent::text(forged)), 401, "signature_invalid");

  // Stamped 46 seconds in the past, which the broker treats as expired.
  auto stale = agent.request("otp", account.id, broker->sessionID(), now() - 46);
  expectError(call("POST", "/v1/otp", TestAgent::text(stale)), 400, "request_expired");

  // The identical signed text sent a second time is refused as a replay.
  auto once = signedText(agent, "otp", account.id);
  EXPECT_EQ(call("POST", "/v1/otp", once).status, 200);
  expectError(call("POST", "/v1/otp", once), 409, "replay_detected");

  auto version = agent.request("otp", account.id, broker->sessionID(), now());
  version.protocolVersion = 2;
  // Re-signed over the canonical form after the version change, so only the version is wrong and
  // the signature still holds.
  version.signature = agent.key.sign(vostrand::BrokerCanonical::request(version));
  expectError(call("POST", "/v1/otp", TestAgent::text(version)), 400, "version_unsupported");
  EXPECT_EQ(newestEvent()->action, "otp");  // only the broker's own record

  // A bad_request of the broker itself is also recorded as a refused body.
  auto badPurpose = signedText(agent, "otp", account.id, "line\nbreak");
  expectError(call("POST", "/v1/otp", badPurpose), 400, "bad_request");
  auto events = broker->auditEvents();
  // events[0] is the route's record under the path, newer than events[1], the broker's own
  // refusal.
  EXPECT_EQ(events[0].action, "/v1/otp");
  EXPECT_EQ(events[1].action, "otp");
  EXPECT_EQ(events[1].result, "bad_request");

  // The next agent load throws a keychain error with that status, which maps to 500
  // keychain_locked.
  store.failNext(InMemoryBrokerStore::Operation::loadAgents,
                 std::make_exception_ptr(vostrand::KeychainError::withStatus(-25308)));
  expectError(call("POST", "/v1/accounts", signedText(agent, "accounts", std::nullopt)), 500, "keychain_locked");

  // A disabled agent is refused with 401, then enabled again for the rate-limit step.
  broker->setEnabled(false, agent.id);
  expectError(otp(agent, account.id), 401, "agent_disabled");
  broker->setEnabled(true, agent.id);

  // With the clock moved past the window, twenty account lists pass and the twenty-first at the
  // same clock time is refused with 429.
  clock.advance(61);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(call("POST", "/v1/accounts", signedText(agent, "accounts", std::nullopt)).status, 200) << i;
  }
  expectError(call("POST", "/v1/accounts", signedText(agent, "accounts", std::nullopt)), 429, "rate_limited");
}

TEST_F(LocalAPIFixture, StorageFailureAfterAuthenticationIs500AndRecordedUnderThePath) {
  TestAgent agent;
  pair(agent);
  auto account = addAccount();
  grant(agent, account, GrantMode::auto_);
  // The account list's own audit save fails: the storage error reaches the route.
  store.failNext(InMemoryBrokerStore::Operation::saveAudit, InMemoryBrokerStore::simulatedFailure());
  // The failing save keeps nothing, so the newest record is the route's own under the path, and
  // its result is bad_request even though the answer is 500.
  store.setAuditSaveStoresBeforeFailing(false);
  expectError(call("POST", "/v1/accounts", signedText(agent, "accounts", std::nullopt)), 500, "internal_error");
  ASSERT_TRUE(newestEvent());
  EXPECT_EQ(newestEvent()->action, "/v1/accounts");
  EXPECT_EQ(newestEvent()->result, "bad_request");
}

TEST_F(LocalAPIFixture, ApprovalThatThrowsGives500AndTheServerGoesOn) {
  TestAgent agent;
  pair(agent);
  auto account = addAccount();
  grant(agent, account, GrantMode::confirm);
  // A second server on port 0, so the system picks a free port that listeningPort() reports after
  // start; its approval function always throws.
  LocalAPI throwing(
      broker, 0, serverKey,
      [](const vostrand::AgentRecord&, const vostrand::OTPAccount&, const std::string&) -> bool {
        throw std::runtime_error("the application went away");
      },
      clock);
  throwing.start();
  // roundTrip sends straight to the second server's port, since call() speaks to the fixture's
  // server.
  auto raw = requestText(throwing.listeningPort(), "POST", "/v1/otp", signedText(agent, "otp", account.id));
  auto response = parseResponse(roundTrip(throwing.listeningPort(), raw));
  ASSERT_TRUE(response);
  EXPECT_EQ(signedResponseProblem(*response, throwing.serverPublicKey()), "");
  // The throw becomes a signed 500 answer, and the fixture's own server keeps answering
  // afterwards.
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(call("GET", "/v1/challenge").status, 200);
}

}  // namespace
}  // namespace pelmora::testing
