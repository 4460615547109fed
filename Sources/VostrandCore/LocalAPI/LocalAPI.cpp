/*
 * Serves the agent API over HTTP/1.1 on the loopback address, one request per connection. start
 * binds and listens, creates the worker pool once and runs acceptLoop on its own thread; each
 * accepted socket takes a slot from clientSlots_ and is queued in waitingConnections_, where
 * workerLoop picks it up, calls handle, closes it and releases the slot. handle reads through
 * HTTPRequestReader within a time budget, route dispatches to handlers that call the broker, and
 * send signs status, content type and body with the server key. The destructor calls stop before
 * closing the pool.
 */
#include "VostrandCore/LocalAPI/LocalAPI.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/EmbeddedResources.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/LocalAPI/StrictFields.h"

namespace vostrand {

using json = nlohmann::json;

namespace {

// Key list handed to strictFields for the body of POST /v1/accounts; codeFields below is the same
// list plus account_id, for POST /v1/otp, and pairingFields serves POST /v1/pair.
const std::vector<std::string_view> signedFields{"protocol_version", "agent_id", "request_id",
                                                 "timestamp",        "nonce",    "session_id",
                                                 "operation",        "purpose",  "signature"};
const std::vector<std::string_view> codeFields{"protocol_version", "agent_id",   "request_id", "timestamp",
                                               "nonce",            "session_id", "operation",  "purpose",
                                               "signature",        "account_id"};
const std::vector<std::string_view> pairingFields{"protocol_version", "agent_id", "name",     "public_key",
                                                  "timestamp",        "nonce",    "signature"};

// Maps a broker failure to the HTTP status of the answer, for example replayDetected to 409 and
// rateLimited to 429; the return after the switch covers any value outside the enumerators.
int statusFor(BrokerError::Case kind) {
  switch (kind) {
    case BrokerError::badRequest: return 400;
    case BrokerError::versionUnsupported: return 400;
    case BrokerError::agentUnknown: return 401;
    case BrokerError::agentDisabled: return 401;
    case BrokerError::signatureInvalid: return 401;
    case BrokerError::requestExpired: return 400;
    case BrokerError::replayDetected: return 409;
    case BrokerError::accountUnknown: return 403;
    case BrokerError::accountNotAuthorized: return 403;
    case BrokerError::approvalDenied: return 403;
    case BrokerError::rateLimited: return 429;
    case BrokerError::keychainLocked: return 500;
    case BrokerError::totpUnavailable: return 500;
    case BrokerError::internalError: return 500;
  }
  return 500;
}

// Failures of accept() that say nothing about the listening socket itself:
// try again at once.
bool isTransientAcceptFailure(int error) {
  // Codes listed here are retried with no pause; anything else, such as a descriptor or memory
  // shortage, goes through the acceptPause wait in acceptLoop.
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// After running out of descriptors or memory (or an error we do not expect),
// the pending connection stays queued and accept() would fail again at once;
// a short pause keeps the loop from spinning until the shortage passes.
constexpr auto acceptPause = std::chrono::milliseconds(100);

// The application bundle's Contents/Resources, when this program runs from
// Contents/MacOS of a bundle.
std::optional<std::filesystem::path> bundleResourcesDirectory() {
  // Example: an executable at /x/App.app/Contents/MacOS/app yields /x/App.app/Contents/Resources;
  // any other layout, or a link that cannot be read, gives no directory.
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto macOS = executable.parent_path();
  auto contents = macOS.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents / "Resources";
}

std::optional<Bytes> readWholeFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Only a regular file is read, so a directory or pipe at that path yields no contents instead of
  // a failing or blocking read; the descriptor is closed on every return path.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Bytes contents;
  std::array<std::uint8_t, 8192> buffer{};
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contents.insert(contents.end(), buffer.begin(), buffer.begin() + n);
  }
  ::close(fd);
  return contents;
}

std::string bodyText(const Bytes& body) { return std::string(body.begin(), body.end()); }

}  // namespace

// ---------------------------------------------------------------------------
// Identity

LocalAPI::LocalAPI(std::shared_ptr<AgentBroker> broker, std::uint16_t port, Ed25519PrivateKey serverSigningKey,
                   Approval approval, const Clock& clock)
    : broker_(std::move(broker)),
      serverSigningKey_(std::move(serverSigningKey)),
      approval_(std::move(approval)),
      clock_(clock),
      requestedPort_(port) {
  // Checked before the public key, its base64 form and its fingerprint are derived once here and
  // reused by serverInformation and send.
  if (!broker_) throw std::invalid_argument("LocalAPI needs a broker");
  serverPublicKey_ = serverSigningKey_.publicKey().raw();
  serverPublicKeyBase64_ = Base64::encode(serverPublicKey_);
  serverFingerprint_ = fingerprint(serverPublicKey_);
}

LocalAPI::~LocalAPI() {
  // stop runs first so no new connection is queued; poolClosing_ then wakes the workers, which
  // still handle whatever is already queued before they return and are joined.
  stop();
  {
    std::lock_guard lock(poolLock_);
    poolClosing_ = true;
  }
  poolWake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

std::string LocalAPI::fingerprint(ByteView data) {
  Bytes digest = Crypto::sha256(data);
  // The fingerprint is the first 20 bytes of the SHA-256 digest of the raw public key, in hex.
  return hexString(ByteView(digest).first(20));
}

Bytes LocalAPI::signedResponseMessage(int status, std::string_view contentType, ByteView body) {
  // Layout: label, zero byte, status digits, zero byte, content type, zero byte, body; for a 404
  // the digits "404" sit between zero bytes, so status and content type cannot run into each
  // other.
  Bytes message = toBytes("pelmora-response-v1");
  message.push_back(0);
  auto digits = std::to_string(status);
  message.insert(message.end(), digits.begin(), digits.end());
  message.push_back(0);
  message.insert(message.end(), contentType.begin(), contentType.end());
  message.push_back(0);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

std::string_view LocalAPI::reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    default: return "Internal Server Error";
  }
}

// ---------------------------------------------------------------------------
// Listening

void LocalAPI::start() {
  {
    std::lock_guard lock(stateLock_);
    // A call after started_ is set returns at once without opening a socket.
    if (started_) return;
  }

  // Close-on-exec: a program we start (the updater) must never inherit the port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw LocalAPIError(LocalAPIError::cannotListen, errno);

  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(requestedPort_);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);

  auto fail = [fd] {
    // errno is read before close, which could overwrite it, so the thrown error names the failing
    // bind, listen or getsockname.
    int error = errno;
    ::close(fd);
    throw LocalAPIError(LocalAPIError::cannotListen, error);
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail();
  if (::listen(fd, backlog) != 0) fail();
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) fail();
  // The port actually bound is read back, so with a requested port of 0 the kernel's choice lands
  // in listeningPort_, which the Host check compares against.
  listeningPort_.store(ntohs(bound.sin_port));

  {
    std::lock_guard lock(poolLock_);
    // Workers are created only while the pool is empty, so another start on the same object reuses
    // them.
    if (workers_.empty()) {
      for (int i = 0; i < maximumConnections; ++i) workers_.emplace_back([this] { workerLoop(); });
    }
  }
  std::lock_guard lock(stateLock_);
  // listener_ is set under stateLock_ before the accept thread exists, so acceptLoop's comparison
  // with its own descriptor holds from the first failure.
  listener_ = fd;
  started_ = true;
  acceptThread_ = std::thread([this, fd] { acceptLoop(fd); });
}

void LocalAPI::stop() {
  int fd;
  std::thread acceptThread;
  {
    std::lock_guard lock(stateLock_);
    fd = listener_;
    listener_ = -1;
    acceptThread = std::move(acceptThread_);
  }
  // Wakes an acceptLoop waiting out acceptPause, so it sees the changed listener_ without sitting
  // through the pause.
  stateChanged_.notify_all();
  if (fd < 0) return;
  // Shutting the socket down wakes an accept() blocked on it; the descriptor is
  // closed only after the loop has left, so it can never accept on a number
  // that meanwhile names another file.
  ::shutdown(fd, SHUT_RDWR);
  if (acceptThread.joinable()) {
    // When stop runs on the accept thread itself, joining would wait on that same thread, so it is
    // detached; it returns at its next failed accept because listener_ no longer matches.
    if (acceptThread.get_id() == std::this_thread::get_id()) {
      acceptThread.detach();
    } else {
      acceptThread.join();
    }
  }
  ::close(fd);
}

void LocalAPI::acceptLoop(int listener) {
  while (true) {
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      int error = errno;
      std::unique_lock lock(stateLock_);
      if (listener_ != listener) return;  // stop() took the socket
      // Any other failure is passing (an aborted handshake, a signal, a
      // shortage of descriptors): the agent API must not go quiet for the rest
      // of the process while the application believes it runs.
      if (!isTransientAcceptFailure(error)) {
        // Waits up to acceptPause, returning early if stop clears listener_ meanwhile.
        stateChanged_.wait_for(lock, acceptPause, [&] { return listener_ != listener; });
        if (listener_ != listener) return;
      }
      continue;
    }
    // With no free slot the connection is closed unanswered rather than queued, so the queue never
    // holds more sockets than the slot count allows.
    if (!clientSlots_.try_acquire()) {
      ::close(connection);
      continue;
    }
    handOver(connection);
  }
}

void LocalAPI::handOver(int connection) {
  {
    std::lock_guard lock(poolLock_);
    waitingConnections_.push_back(connection);
  }
  poolWake_.notify_one();
}

void LocalAPI::workerLoop() {
  while (true) {
    int connection;
    {
      std::unique_lock lock(poolLock_);
      poolWake_.wait(lock, [this] { return poolClosing_ || !waitingConnections_.empty(); });
      // Returns only when the queue is empty; while closing with sockets still queued, the worker
      // keeps handling them.
      if (waitingConnections_.empty()) return;  // closing, nothing left
      connection = waitingConnections_.front();
      waitingConnections_.pop_front();
    }
    handle(connection);
    ::close(connection);
    // The slot is released only after close, so a held slot always stands for an open client
    // descriptor.
    clientSlots_.release();
  }
}

// ---------------------------------------------------------------------------
// Reading one request

std::optional<HTTPRequestReader::Request> LocalAPI::readRequest(int connection) {
  // Measured on the monotonic clock: the budget is about the peer's real pace.
  const auto& uptime = SystemClock::shared();
  // One budget for the whole request, not for each read: a peer trickling one byte per poll still
  // runs out at this deadline.
  const double deadline = uptime.uptime() + readBudgetSeconds;

  // A peer that has gone must not end the process: every send passes
  // MSG_NOSIGNAL. A peer that stops reading holds us at most this long.
  timeval sendTimeout{sendTimeoutSeconds, 0};
  (void)::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

  HTTPRequestReader reader(listeningPort_.load());
  std::array<std::uint8_t, HTTPRequestReader::receiveBufferSize> buffer{};
  while (reader.status() == HTTPRequestReader::Status::needMore) {
    double remaining = deadline - uptime.uptime();
    if (remaining <= 0) return std::nullopt;
    // Each poll waits what is left, in whole milliseconds from 1 to 5000: 0.0004 s left gives 1 ms
    // instead of a zero that returns at once, and 12 s left gives 5000 ms, after which the loop
    // recomputes.
    int timeout = static_cast<int>(std::clamp(std::trunc(remaining * 1000), 1.0, 5000.0));
    pollfd descriptor{connection, POLLIN, 0};
    int ready = ::poll(&descriptor, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // Asks for nextReadSize, which stays within the buffer and never reaches past the declared
    // body, so bytes after the request stay unread; zero received means the peer closed.
    ssize_t received = ::recv(connection, buffer.data(), reader.nextReadSize(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return std::nullopt;
    reader.feed(ByteView(buffer.data(), static_cast<std::size_t>(received)));
  }
  if (reader.status() != HTTPRequestReader::Status::complete) return std::nullopt;
  return reader.request();
}

// ---------------------------------------------------------------------------
// Answering

void LocalAPI::handle(int connection) noexcept {
  try {
    auto request = readRequest(connection);
    Response response;
    // Timeouts, closed peers and refused requests alike are recorded as a malformed attempt under
    // "http" and answered with 400.
    if (!request) {
      broker_->recordMalformedAttempt("http");
      response = error(400, BrokerError::code(BrokerError::badRequest));
    } else {
      try {
        // Exceptions that a handler does not turn into an answer itself become a plain 500.
        response = route(*request);
      } catch (...) {
        response = error(500, BrokerError::code(BrokerError::internalError));
      }
    }
    send(connection, response);
  } catch (...) {
    // Nothing more can be said on this connection; the caller closes it.
  }
}

LocalAPI::Response LocalAPI::route(const HTTPRequestReader::Request& request) {
  const auto& method = request.method;
  const auto& target = request.path;
  // Targets are compared whole, query included: "/v1/challenge?x=1" matches none of these, is not
  // pairing status either, and ends as 404.
  if (method == "GET" && target == "/docs/agent_auth.md") return documentation();
  if (method == "GET" && target == "/v1/challenge") return challenge();
  if (method == "GET" && target == "/v1/server-info") return serverInformation();
  if (method == "POST" && target == "/v1/pair") return pairingRequest(request);
  if (method == "POST" && target == "/v1/otp") return codeRequest(request);
  if (method == "POST" && target == "/v1/accounts") return accountList(request);
  if (method == "GET") {
    if (auto response = pairingStatus(target)) return *response;
  }
  return error(404, "not_found");
}

LocalAPI::Response LocalAPI::documentation() {
  std::optional<Bytes> contents;
  if (auto resources = bundleResourcesDirectory()) {
    auto path = *resources / "agent_auth.md";
    std::error_code ignored;
    // A resource file that exists but cannot be read gives a 500, not a fall-back; the embedded
    // copy is used only when no file exists there.
    if (std::filesystem::exists(path, ignored)) {
      contents = readWholeFile(path);
      if (!contents) return error(500, BrokerError::code(BrokerError::internalError));
    }
  }
  if (!contents) {
    auto builtIn = embeddedResource("agent_auth.md");
    if (!builtIn) return error(500, BrokerError::code(BrokerError::internalError));
    contents = toBytes(*builtIn);
  }
  return Response{200, std::string(markdownContentType), std::move(*contents)};
}

LocalAPI::Response LocalAPI::challenge() {
  auto seconds = static_cast<std::int64_t>(std::trunc(clock_.now().secondsSince1970));
  return object(200, json{{"protocol_version", AgentBroker::protocolVersion},
                          {"session_id", broker_->sessionID().uuidString()},
                          {"timestamp", seconds}});
}

LocalAPI::Response LocalAPI::serverInformation() {
  return object(200, json{{"public_key", serverPublicKeyBase64_}, {"fingerprint", serverFingerprint_}});
}

std::optional<LocalAPI::Response> LocalAPI::pairingStatus(const std::string& target) {
  // The target is given a scheme and host only so that it parses as an absolute URL.
  auto url = URLComponents::parse("http://127.0.0.1" + target);
  if (!url) return std::nullopt;
  if (url->path() != "/v1/pair/status") return std::nullopt;
  auto items = url->queryItems();
  // Anything other than exactly one query item named id, carrying a value that parses as a UUID,
  // falls through to 404.
  if (!items || items->size() != 1) return std::nullopt;
  const auto& item = items->front();
  if (item.name != "id" || !item.value) return std::nullopt;
  auto id = UUID::parse(*item.value);
  if (!id) return std::nullopt;
  return object(200, json{{"status", broker_->pairingStatus(*id)}});
}

LocalAPI::Response LocalAPI::pairingRequest(const HTTPRequestReader::Request& request) {
  try {
    // The key check runs on the raw body before JSON decoding; a failure here is recorded as
    // malformed by brokerFailure.
    if (!strictFields(request.body, pairingFields)) throw BrokerError(BrokerError::badRequest);
    auto pairing = PairingRequest::fromJSON(JSONCoding::parse(bodyText(request.body)));
    UUID pairingID = broker_->submitPairing(pairing);
    return object(202, json{{"pairing_id", pairingID.uuidString()}, {"status", "pending"}});
  } catch (...) {
    return brokerFailure(request.path, std::current_exception());
  }
}

LocalAPI::Response LocalAPI::codeRequest(const HTTPRequestReader::Request& request) {
  try {
    if (!strictFields(request.body, codeFields)) throw BrokerError(BrokerError::badRequest);
    auto signedRequest = SignedBrokerRequest::fromJSON(JSONCoding::parse(bodyText(request.body)));
    const std::string purpose = signedRequest.purpose;
    auto adapter = [this, &purpose](const AgentRecord& agent, const OTPAccount& account) {
      // Without an approval callback every code request is denied.
      return approval_ ? approval_(agent, account, purpose) : false;
    };
    BrokerOTP otp = broker_->otp(signedRequest, adapter);
    // Uses respond, so a failure to encode the code gives a 500 rather than a 200 with "{}".
    return respond(200, otp.toJSON());
  } catch (...) {
    return brokerFailure(request.path, std::current_exception());
  }
}

LocalAPI::Response LocalAPI::accountList(const HTTPRequestReader::Request& request) {
  try {
    if (!strictFields(request.body, signedFields)) throw BrokerError(BrokerError::badRequest);
    auto signedRequest = SignedBrokerRequest::fromJSON(JSONCoding::parse(bodyText(request.body)));
    auto accounts = broker_->visibleAccounts(signedRequest);
    json list = json::array();
    for (const auto& account : accounts) list.push_back(account.toJSON());
    return respond(200, json{{"accounts", std::move(list)}});
  } catch (...) {
    return brokerFailure(request.path, std::current_exception());
  }
}

LocalAPI::Response LocalAPI::brokerFailure(const std::string& path, std::exception_ptr failure) {
  // Every refusal of a body is recorded under the path; the broker's own
  // refusals other than bad_request it records itself.
  try {
    std::rethrow_exception(failure);
  } catch (const BrokerError& brokerError) {
    if (brokerError.kind() == BrokerError::badRequest) broker_->recordMalformedAttempt(path);
    return error(statusFor(brokerError.kind()), brokerError.code());
  } catch (const DecodingError&) {
    // DecodingError and JSON library exceptions are both treated as a malformed body and answered
    // 400 bad_request.
    broker_->recordMalformedAttempt(path);
    return error(400, BrokerError::code(BrokerError::badRequest));
  } catch (const json::exception&) {
    broker_->recordMalformedAttempt(path);
    return error(400, BrokerError::code(BrokerError::badRequest));
  } catch (...) {
    // Anything else is answered as an internal failure with 500, yet still counted as a malformed
    // attempt under the path.
    broker_->recordMalformedAttempt(path);
    return error(500, BrokerError::code(BrokerError::internalError));
  }
}

LocalAPI::Response LocalAPI::object(int status, const json& value) {
  Response response{status, std::string(jsonContentType), {}};
  try {
    // If encoding throws, as the JSON library does for a string that is not valid UTF-8, the
    // status is kept with an empty object as the body.
    response.body = toBytes(value.dump());
  } catch (...) {
    response.body = toBytes("{}");
  }
  return response;
}

LocalAPI::Response LocalAPI::respond(int status, const json& value) {
  try {
    return Response{status, std::string(jsonContentType), toBytes(value.dump())};
  } catch (...) {
    return error(500, BrokerError::code(BrokerError::internalError));
  }
}

LocalAPI::Response LocalAPI::error(int status, std::string_view code) {
  return object(status, json{{"error", code}});
}

void LocalAPI::send(int connection, const Response& response) {
  Bytes signature;
  try {
    // The signature covers status, content type and body exactly as the head below declares them;
    // none of the other headers are signed.
    signature = serverSigningKey_.sign(signedResponseMessage(response.status, response.contentType, response.body));
  } catch (...) {
    return;  // unsigned, an answer is worthless to the agent: close without one
  }

  std::string head;
  head += "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reasonPhrase(response.status)) + "\r\n";
  head += "Content-Type: " + response.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "Referrer-Policy: no-referrer\r\n";
  head += "X-Pelmora-Key: " + serverPublicKeyBase64_ + "\r\n";
  head += "X-Pelmora-Signature: " + Base64::encode(signature) + "\r\n";
  // Every answer closes the connection, matching workerLoop closing the socket after one request.
  head += "Connection: close\r\n";
  head += "\r\n";

  Bytes message = toBytes(head);
  message.insert(message.end(), response.body.begin(), response.body.end());

  // The send time-out bounds one blocked call; a call that made some progress
  // returns and the next one would wait anew. So the whole answer gets the
  // time-out once: a peer that reads slowly or not at all frees its slot then.
  const auto& uptime = SystemClock::shared();
  const double deadline = uptime.uptime() + sendTimeoutSeconds;
  std::size_t sent = 0;
  while (sent < message.size()) {
    if (sent > 0) {
      double remaining = deadline - uptime.uptime();
      if (remaining <= 0) return;
      // Never less than 1 ms, because a zero send time-out means waiting without limit; for
      // example, 0.0002 s left gives 1000 µs.
      auto micros = std::max<long long>(1000, static_cast<long long>(remaining * 1e6));
      timeval left{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
      (void)::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &left, sizeof left);
    }
    ssize_t n = ::send(connection, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // peer gone, or the send time-out passed
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace vostrand
