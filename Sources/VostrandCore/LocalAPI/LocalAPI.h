#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Clock.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/LocalAPI/HTTPRequestReader.h"
#include "VostrandCore/LocalAPI/LocalAPIError.h"

namespace vostrand {

// The loopback HTTP/1.1 server through which local agents reach the broker.
//
// It listens on 127.0.0.1 only, answers exactly one request per connection and
// closes it. Every response (errors included) carries an Ed25519 signature over
// its status, content type and body, made with the server's signing key, so an
// agent that pinned the key can tell our answers from anyone else's.
//
// At most `maximumConnections` connections are handled at once, on a fixed
// pool of worker threads; a connection that finds no free slot is closed at
// once without a byte. A request must arrive whole within 5 seconds and a
// blocked write gives up after 5 seconds, so no peer holds a slot for long,
// except a code request that waits for the user's approval.
class LocalAPI final {
 public:
  // The application's port.
  static constexpr std::uint16_t port = 38423;
  static constexpr int backlog = 8;
  static constexpr int maximumConnections = 8;
  static constexpr double readBudgetSeconds = 5;
  static constexpr int sendTimeoutSeconds = 5;

  static constexpr std::string_view jsonContentType = "application/json; charset=utf-8";
  static constexpr std::string_view markdownContentType = "text/markdown; charset=utf-8";

  // Asked on a connection thread for a code request under a confirm grant;
  // may block while the user decides. True issues the code.
  using Approval = std::function<bool(const AgentRecord& agent, const OTPAccount& account,
                                      const std::string& purpose)>;

  // Opens no socket. The clock gives the challenge's time; the broker must not
  // be null.
  LocalAPI(std::shared_ptr<AgentBroker> broker, std::uint16_t port, Ed25519PrivateKey serverSigningKey,
           Approval approval, const Clock& clock = SystemClock::shared());
  // Stops listening and waits for the connections in hand to finish.
  ~LocalAPI();

  LocalAPI(const LocalAPI&) = delete;
  LocalAPI& operator=(const LocalAPI&) = delete;

  // Binds 127.0.0.1 at the requested port (0: any free port) and starts
  // accepting. Throws LocalAPIError(cannotListen) with the errno of the failed
  // call. Once it has succeeded, further calls do nothing.
  void start();
  // Closes the listening socket; the accept loop ends. Connections already in
  // hand finish normally. Does nothing when not listening.
  void stop();

  // The port actually bound; 0 before a successful start().
  std::uint16_t listeningPort() const { return listeningPort_.load(); }
  // The raw 32-byte Ed25519 public key of the signing key.
  const Bytes& serverPublicKey() const { return serverPublicKey_; }
  // fingerprint(serverPublicKey()): what the user compares and agents pin.
  const std::string& serverFingerprint() const { return serverFingerprint_; }

  // The first 20 bytes of SHA-256 of the data as 40 lower-case hex digits.
  static std::string fingerprint(ByteView data);

  // The bytes a response signature covers: "pelmora-response-v1", NUL, the
  // status in decimal, NUL, the Content-Type value, NUL, the body.
  static Bytes signedResponseMessage(int status, std::string_view contentType, ByteView body);

  // The reason phrase written after a status ("Internal Server Error" for any
  // status without its own).
  static std::string_view reasonPhrase(int status);

 private:
  struct Response {
    int status = 500;
    std::string contentType;
    Bytes body;
  };

  void acceptLoop(int listener);
  void workerLoop();
  void handOver(int connection);

  std::optional<HTTPRequestReader::Request> readRequest(int connection);
  void handle(int connection) noexcept;
  Response route(const HTTPRequestReader::Request& request);
  Response documentation();
  Response challenge();
  Response serverInformation();
  std::optional<Response> pairingStatus(const std::string& target);
  Response pairingRequest(const HTTPRequestReader::Request& request);
  Response codeRequest(const HTTPRequestReader::Request& request);
  Response accountList(const HTTPRequestReader::Request& request);
  Response brokerFailure(const std::string& path, std::exception_ptr failure);
  void send(int connection, const Response& response);

  static Response object(int status, const nlohmann::json& value);
  static Response respond(int status, const nlohmann::json& value);
  static Response error(int status, std::string_view code);

  const std::shared_ptr<AgentBroker> broker_;
  const Ed25519PrivateKey serverSigningKey_;
  const Approval approval_;
  const Clock& clock_;
  const std::uint16_t requestedPort_;
  Bytes serverPublicKey_;
  std::string serverPublicKeyBase64_;
  std::string serverFingerprint_;

  std::counting_semaphore<maximumConnections> clientSlots_{maximumConnections};

  // Guards listener_; stop() also wakes a paused accept loop through it.
  std::mutex stateLock_;
  std::condition_variable stateChanged_;
  int listener_ = -1;
  bool started_ = false;
  std::atomic<std::uint16_t> listeningPort_{0};
  std::thread acceptThread_;

  // The connection pool: accepted connections wait here for a worker.
  std::mutex poolLock_;
  std::condition_variable poolWake_;
  std::deque<int> waitingConnections_;
  bool poolClosing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vostrand
