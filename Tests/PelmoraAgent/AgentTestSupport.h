#pragma once

// Helpers shared by the agent client's tests: signed answers of the local API
// for the fake server, and child processes with pipes for running
// pelmora-agent and the test broker.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/FakeHTTPServer.h"
#include "Support/LoopbackPort.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"

extern char** environ;

namespace pelmora::testing {

// The signed answer of the local API: the signature covers the label, the
// status, the content type and the body, each separated by one zero byte.
struct SignedReply {
  explicit SignedReply(int status_ = 200, std::string body_ = "", const vostrand::Ed25519PrivateKey* signer_ = nullptr)
      : status(status_), body(std::move(body_)), signer(signer_) {}

  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  const vostrand::Ed25519PrivateKey* signer = nullptr;  // none: no signature headers
  std::optional<vostrand::Bytes> keyHeader;              // default: the signer's key
  std::optional<std::string> signedBody;                 // default: the body
  std::optional<std::string> contentLength;              // default: the body's length
  bool omitLength = false;                                // no Content-Length: the body ends with the connection
  std::vector<std::string> extraHeaders;

  std::string bytes() const {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Reason\r\n";
    if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
    if (!omitLength) head += "Content-Length: " + contentLength.value_or(std::to_string(body.size())) + "\r\n";
    if (signer != nullptr) {
      std::string message("pelmora-response-v1", 19);
      message.push_back('\0');
      message += std::to_string(status);
      message.push_back('\0');
      message += contentType;
      message.push_back('\0');
      message += signedBody.value_or(body);
      const vostrand::Bytes signature = signer->sign(vostrand::byteView(message));
      head += "X-Pelmora-Key: " + vostrand::Base64::encode(keyHeader.value_or(signer->publicKey().raw())) + "\r\n";
      head += "X-Pelmora-Signature: " + vostrand::Base64::encode(signature) + "\r\n";
    }
    for (const auto& line : extraHeaders) head += line + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head + body;
  }
};

// The local API's stand-in: a server that answers with the test's own bytes.
using FakeLocalAPI = FakeHTTPServer;

// A child process with its standard input, output and error on pipes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& overrides) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides) {
      if (value) environment[name] = *value;
      else environment.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    closeInput();
    ::close(stdout_);
    ::close(stderr_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void write(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(stdin_, text.data() + sent, text.size() - sent);
      if (n <= 0) throw std::runtime_error("write to child failed");
      sent += static_cast<std::size_t>(n);
    }
  }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next line of standard output (without its line feed), or none when the
  // output ends or nothing arrives within the time limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto newline = outBuffer_.find('\n'); newline != std::string::npos) {
        std::string line = outBuffer_.substr(0, newline);
        outBuffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      outBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;  // standard output not yet read by readLine
    std::string err;
  };

  // Closes standard input, reads both outputs to their end and waits.
  Result finish() {
    closeInput();
    Result result;
    result.out = outBuffer_;
    outBuffer_.clear();
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
      pollfd p[2] = {{outOpen ? stdout_ : -1, POLLIN, 0}, {errOpen ? stderr_ : -1, POLLIN, 0}};
      if (::poll(p, 2, 200000) <= 0) break;
      char buffer[4096];
      if (outOpen && (p[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n <= 0) outOpen = false;
        else result.out.append(buffer, static_cast<std::size_t>(n));
      }
      if (errOpen && (p[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
        if (n <= 0) errOpen = false;
        else result.err.append(buffer, static_cast<std::size_t>(n));
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string outBuffer_;
  std::optional<int> status_;
};

}  // namespace pelmora::testing
