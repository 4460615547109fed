/*
 * Provides a single-threaded loopback HTTP server on a port the kernel picks, and a guard that
 * sets or removes one environment variable for a scope. The constructor binds and listens, then
 * starts a thread that polls the listener every 20 ms, accepts one connection at a time and reads
 * one request from it. A request is its head up to the blank line plus a body up to
 * Content-Length. It is recorded under the mutex before the handler's Reply is written back,
 * optionally followed by filler or a wait for the client. The destructor raises stop_ and joins;
 * requests() hands out a copy, so tests can read it while the thread runs.
 */
#pragma once

// A loopback HTTP server whose answers each test writes itself, and scoped
// environment variables: for clients of HTTP services (the agent client, the
// Supabase client).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::testing {

// Sets (or, with none, removes) an environment variable for the scope.
class ScopedEnvironment {
 public:
  // The previous value is saved before any change; when there was none, the destructor removes the
  // variable.
  ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnvironment() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  // Copies would restore the same variable twice, so copying is deleted.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string head;                            // the header block as sent
  // A header sent twice keeps only its last value.
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

// Implicit so a handler can return a raw response string directly.
struct Reply {
  Reply(std::string bytes_ = "", bool hold = false, bool endless_ = false)  // NOLINT: implicit on purpose
      : bytes(std::move(bytes_)), holdUntilPeerCloses(hold), endless(endless_) {}

  // No status line or headers are added; the string must be a whole HTTP response.
  std::string bytes;                  // written as they are
  bool holdUntilPeerCloses = false;   // after writing, wait for the client to give up
  bool endless = false;               // after writing, keep sending filler until refused
};

// A one-request-per-connection HTTP server on 127.0.0.1 whose answers come from
// the test's handler. It records every request it reads.
class FakeHTTPServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit FakeHTTPServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address asks for port 0, so the kernel picks a free port, read back below through
    // getsockname.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("fake server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, after port_ and the socket are ready.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeHTTPServer() {
    // run checks stop_ at least every 20 ms between connections; the listener is closed only after
    // the join, so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FakeHTTPServer(const FakeHTTPServer&) = delete;
  FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Counts every accepted connection, including ones that never sent a complete request.
  int connections() const { return connections_.load(); }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The short timeout keeps the stop_ check frequent; connections are served one at a time, so
      // others wait in the backlog of 16.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      serve(connection);
      ::close(connection);
    }
  }

  // Waits at most two seconds for input.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // False on timeout or poll error, so a client that stays silent ends serve after two seconds.
    return ::poll(&p, 1, 2000) > 0;
  }

  static void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the loop then simply stops.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void serve(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t end;
    // If the client closes or stays silent before the blank line, the request is dropped without
    // being recorded.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(connection)) return;
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    request.head = data.substr(0, end);
    // For "GET /v1/x HTTP/1.1", method becomes "GET" and target "/v1/x".
    std::size_t lineEnd = request.head.find("\r\n");
    const std::string requestLine = request.head.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    request.target = requestLine.substr(requestLine.find(' ') + 1);
    request.target = request.target.substr(0, request.target.find(' '));
    // Each later head line is split at its first colon; lines without one are skipped, and the
    // final line runs to the end of the head.
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = request.head.find("\r\n", start);
      const std::string line = request.head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[name] = value;
    }
    // Bytes already read past the blank line start the body; reading continues until
    // Content-Length is reached, and any extra bytes stay in the body.
    request.body = data.substr(end + 4);
    if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
      const std::size_t expected = std::stoul(length->second);
      while (request.body.size() < expected) {
        if (!readable(connection)) return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<std::size_t>(n));
      }
    }
    {
      // The request is recorded before the handler runs, so it shows in requests() even while the
      // handler blocks.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Reply reply = handler_(request);
    sendAll(connection, reply.bytes);
    if (reply.endless) {
      const std::string filler(65536, ' ');
      // Sends up to 1600 blocks of 64 KiB, stopping at the first failed send, such as after the
      // client closes.
      for (int i = 0; i < 1600; ++i) {  // at most 100 MiB, far past any cap
        if (::send(connection, filler.data(), filler.size(), MSG_NOSIGNAL) <= 0) break;
      }
    }
    if (reply.holdUntilPeerCloses) {
      // Up to ten reads are discarded, each waiting at most two seconds; the wait ends when the
      // client closes or stays silent.
      for (int i = 0; i < 10 && readable(connection); ++i) {
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards requests_ only; the other shared fields are atomics or are set before the thread
  // starts.
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace pelmora::testing
