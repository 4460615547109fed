#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"

namespace pelmora::testing {

// A running pelmora-test-broker (see Tests/TestBroker/TestBrokerMain.cpp for
// its commands), driven from a test: one JSON command per line in, one answer
// per line out, events collected on the side.
//
//   TestBrokerProcess broker;                       // waits for "listening"
//   auto id = broker.command({{"command", "add-account"}, {"uri", uri}, {"agent_access", true}})["id"];
//   ... talk to 127.0.0.1:broker.port() ...
//   auto event = broker.nextEvent("approval");
class TestBrokerProcess {
 public:
  // pelmora-test-broker beside the running test program, or $PELMORA_TEST_BROKER.
  static std::filesystem::path defaultExecutable();

  // Starts the program with the arguments and waits for its "listening" line;
  // throws std::runtime_error when it does not come.
  explicit TestBrokerProcess(std::vector<std::string> arguments = {},
                             std::filesystem::path executable = defaultExecutable());
  // Sends "quit" if it still runs, waits for the exit, kills it if it hangs.
  ~TestBrokerProcess();
  TestBrokerProcess(const TestBrokerProcess&) = delete;
  TestBrokerProcess& operator=(const TestBrokerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& fingerprint() const { return fingerprint_; }
  const vostrand::Bytes& publicKey() const { return publicKey_; }

  // Sends one command and returns its answer (the next line carrying "ok");
  // throws std::runtime_error when none arrives in time.
  nlohmann::json command(const nlohmann::json& command,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same for a raw line (without its line feed), well-formed or not.
  nlohmann::json commandLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The next event line with that "event" name (earlier ones of other names
  // are kept); none when it does not come in time.
  std::optional<nlohmann::json> nextEvent(const std::string& name,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Closes its standard input (end of input: the program quits).
  void closeInput();
  // Sends raw text to its standard input.
  void sendRaw(const std::string& text);
  // Waits for the exit; the exit status, or none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void readLines();
  std::optional<nlohmann::json> takeLine(std::chrono::milliseconds timeout, const std::function<bool(const nlohmann::json&)>& wanted);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<int> exitStatus_;
  std::thread reader_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> lines_;
  bool outputClosed_ = false;

  std::uint16_t port_ = 0;
  std::string fingerprint_;
  vostrand::Bytes publicKey_;
};

}  // namespace pelmora::testing
