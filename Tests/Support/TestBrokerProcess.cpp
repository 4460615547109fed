/*
 * Starts a helper broker program as a child with pipes on its stdin and stdout, and talks to it in
 * JSON lines. A reader thread parses each output line into a queue guarded by the mutex. takeLine
 * removes the first queued line that a predicate accepts, so command answers and named events can
 * be awaited independently and in any order. The constructor waits for the listening event and
 * records the port, fingerprint and public key it reports. The destructor asks the child to quit,
 * kills it after 30 s if needed, and reaps it.
 */
#include "Support/TestBrokerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "VostrandCore/Foundation/Base64.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace pelmora::testing {

// An environment variable overrides the program path; otherwise the program is expected beside the
// running test executable.
std::filesystem::path TestBrokerProcess::defaultExecutable() {
  if (const char* path = std::getenv("PELMORA_TEST_BROKER")) return path;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "pelmora-test-broker";
}

TestBrokerProcess::TestBrokerProcess(std::vector<std::string> arguments, std::filesystem::path executable) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps these pipe ends out of the child after exec; dup2 onto stdin and stdout makes
  // copies without that flag, so only the two ends in use survive.
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("pipe failed");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

  // argv[0] is the program path, followed by the arguments; words owns the strings that argv
  // points into, so it must outlive the spawn.
  std::vector<std::string> words{executable.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The parent closes its copies of the child's pipe ends; holding the write end of stdout would
  // keep the reader from ever seeing end of output.
  int spawned = ::posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (spawned != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + words[0]);
  }
  input_ = toChild[1];
  output_ = fromChild[0];
  // The reader starts before the wait below, so output is drained while the constructor waits.
  reader_ = std::thread([this] { readLines(); });

  // Waits up to 60 s for the listening event. If it does not come, closing stdin asks the child to
  // quit, a child still running after 10 s is killed, and the reader ends once the child's stdout
  // closes.
  auto listening = nextEvent("listening", std::chrono::seconds(60));
  if (!listening) {
    closeInput();
    auto status = waitForExit(std::chrono::seconds(10));
    if (!status) {
      ::kill(pid_, SIGKILL);
      status = waitForExit(std::chrono::seconds(10));
    }
    reader_.join();
    ::close(output_);
    output_ = -1;
    throw std::runtime_error("pelmora-test-broker did not start listening (exit status " +
                             (status ? std::to_string(*status) : std::string("unknown")) + ")");
  }
  port_ = static_cast<std::uint16_t>((*listening)["port"].get<int>());
  fingerprint_ = (*listening)["fingerprint"].get<std::string>();
  // A public key that is not valid Base64 becomes empty.
  publicKey_ = vostrand::Base64::decode((*listening)["public_key"].get<std::string>()).value_or(vostrand::Bytes{});
}

TestBrokerProcess::~TestBrokerProcess() {
  // A child that was never started, or was already reaped with its status cached, needs no
  // shutdown.
  if (pid_ > 0 && !exitStatus_) {
    if (input_ >= 0) {
      // Sends a quit command and then closes stdin, so a child that waits on either of them ends.
      sendRaw("{\"command\":\"quit\"}\n");
      closeInput();
    }
    if (!waitForExit(std::chrono::seconds(30))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  closeInput();
  if (reader_.joinable()) reader_.join();
  if (output_ >= 0) ::close(output_);
}

// Splits output at newlines and keeps a partial last line in pending for the next read; lines that
// are not valid JSON are dropped. On end of output or a read error, it marks the output closed and
// wakes the waiters.
void TestBrokerProcess::readLines() {
  std::string pending;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      // With exceptions turned off, parse returns a discarded value instead of throwing.
      auto value = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (value.is_discarded()) continue;
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(value));
      }
      arrived_.notify_all();
    }
  }
  {
    std::lock_guard lock(mutex_);
    outputClosed_ = true;
  }
  arrived_.notify_all();
}

// Scans the queued lines oldest first and leaves non-matching lines queued for other callers.
// Returns none once output has closed with no match, or at the deadline after a final scan.
std::optional<nlohmann::json> TestBrokerProcess::takeLine(
    std::chrono::milliseconds timeout, const std::function<bool(const nlohmann::json&)>& wanted) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (wanted(*it)) {
        auto value = std::move(*it);
        lines_.erase(it);
        return value;
      }
    }
    if (outputClosed_) return std::nullopt;
    // After a timeout the queue is scanned once more, since a line may have arrived as the wait
    // timed out.
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (wanted(*it)) {
          auto value = std::move(*it);
          lines_.erase(it);
          return value;
        }
      }
      return std::nullopt;
    }
  }
}

nlohmann::json TestBrokerProcess::command(const nlohmann::json& command, std::chrono::milliseconds timeout) {
  return commandLine(command.dump(), timeout);
}

nlohmann::json TestBrokerProcess::commandLine(const std::string& line, std::chrono::milliseconds timeout) {
  sendRaw(line + "\n");
  // An answer is any object with an "ok" member; events queued in between are left for nextEvent.
  auto answer = takeLine(timeout, [](const nlohmann::json& value) { return value.is_object() && value.contains("ok"); });
  if (!answer) throw std::runtime_error("no answer from pelmora-test-broker to " + line);
  return *answer;
}

std::optional<nlohmann::json> TestBrokerProcess::nextEvent(const std::string& name, std::chrono::milliseconds timeout) {
  return takeLine(timeout, [&](const nlohmann::json& line) {
    return line.is_object() && line.contains("event") && line["event"] == name;
  });
}

void TestBrokerProcess::sendRaw(const std::string& text) {
  // Writes stop silently once stdin is closed or the child is gone; callers then see no answer.
  if (input_ < 0) return;
  std::size_t sent = 0;
  // A program that is gone must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  while (sent < text.size()) {
    ssize_t n = ::write(input_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void TestBrokerProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// Polls waitpid without blocking every 10 ms until the deadline, and caches the status because a
// child can be reaped only once. A child ended by a signal reports 128 plus the signal number, for
// example 137 for SIGKILL.
std::optional<int> TestBrokerProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pelmora::testing
