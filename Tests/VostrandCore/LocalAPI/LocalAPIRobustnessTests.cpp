// Bounded load and fault tests of the local API over real loopback sockets:
// the connection limit, the read budget, descriptor hygiene over many
// requests, and an accept loop that survives running out of descriptors. After
// each, the server must still answer.
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>

#include "VostrandCore/LocalAPI/LocalAPIFixture.h"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

int openDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// Waits until the peer closes. True when it closed (or reset) without sending a
// single byte; false when bytes arrived or nothing happened within the time.
bool closesWithoutBytes(int fd, std::chrono::milliseconds timeout) {
  pollfd descriptor{fd, POLLIN, 0};
  if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

class LocalAPIRobustness : public LocalAPIFixture {
 protected:
  void expectServing() {
    auto response = call("GET", "/v1/challenge");
    EXPECT_EQ(response.status, 200);
  }
};

TEST_F(LocalAPIRobustness, NinthConcurrentConnectionIsClosedWithoutBytesWhileEightAreHeld) {
  std::vector<int> held;
  for (int i = 0; i < vostrand::LocalAPI::maximumConnections; ++i) {
    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);  // let the server take all eight

  int ninth = connectLoopback(port);
  ASSERT_GE(ninth, 0);
  // Had it found a slot, it would get a 400 only after the 5-second budget.
  EXPECT_TRUE(closesWithoutBytes(ninth, 4s));
  ::close(ninth);

  // The eight held connections are served normally.
  for (int fd : held) {
    ASSERT_TRUE(sendAll(fd, requestText(port, "GET", "/v1/challenge")));
    auto response = parseResponse(readUntilClosed(fd));
    ::close(fd);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(signedResponseProblem(*response, api->serverPublicKey()), "");
  }
  expectServing();
}

TEST_F(LocalAPIRobustness, SlowAndSilentClientsAreAnswered400WhenTheFiveSecondsAreUp) {
  int silent = connectLoopback(port);
  ASSERT_GE(silent, 0);

  int slow = connectLoopback(port);
  ASSERT_GE(slow, 0);
  auto start = std::chrono::steady_clock::now();
  auto raw = requestText(port, "GET", "/v1/challenge");  // about 45 bytes: 11 seconds at this pace
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!sendAll(slow, raw.substr(i, 1))) break;
    pollfd descriptor{slow, POLLIN, 0};
    if (::poll(&descriptor, 1, 250) == 1) break;  // the server has answered
  }
  auto slowResponse = parseResponse(readUntilClosed(slow, 10s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ::close(slow);
  ASSERT_TRUE(slowResponse);
  EXPECT_EQ(signedResponseProblem(*slowResponse, api->serverPublicKey()), "");
  expectError(*slowResponse, 400, "bad_request");
  EXPECT_GE(elapsed, 4500ms);  // not before the budget is spent

  auto silentResponse = parseResponse(readUntilClosed(silent, 10s));
  ::close(silent);
  ASSERT_TRUE(silentResponse);
  expectError(*silentResponse, 400, "bad_request");

  auto events = broker->auditEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].action, "http");
  EXPECT_EQ(events[1].action, "http");
  expectServing();
}

TEST_F(LocalAPIRobustness, TenThousandSequentialRequestsLeaveTheDescriptorCountUnchanged) {
  expectServing();
  const int before = openDescriptorCount();
  ASSERT_GT(before, 0);

  const auto challenge = requestText(port, "GET", "/v1/challenge");
  const auto unknown = requestText(port, "GET", "/v1/nothing");
  const std::string malformed = "GET /v1/challenge HTTP/1.0\r\n\r\n";
  for (int i = 0; i < 10'000; ++i) {
    switch (i % 10) {
      case 0: {
        auto response = parseResponse(roundTrip(port, malformed));
        ASSERT_TRUE(response) << i;
        ASSERT_EQ(response->status, 400) << i;
        break;
      }
      case 1: {
        // A peer that goes away at once: the answer meets a closed socket.
        int fd = connectLoopback(port);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
        break;
      }
      case 2: {
        auto response = parseResponse(roundTrip(port, unknown));
        ASSERT_TRUE(response) << i;
        ASSERT_EQ(response->status, 404) << i;
        break;
      }
      default: {
        auto response = parseResponse(roundTrip(port, challenge));
        ASSERT_TRUE(response) << i;
        ASSERT_EQ(response->status, 200) << i;
        if (i % 100 == 3) {
          ASSERT_EQ(signedResponseProblem(*response, api->serverPublicKey()), "") << i;
        }
      }
    }
  }

  // The last vanished peer's connection may still be closing on a worker.
  int after = openDescriptorCount();
  for (int wait = 0; wait < 100 && after != before; ++wait) {
    std::this_thread::sleep_for(20ms);
    after = openDescriptorCount();
  }
  EXPECT_EQ(after, before);
  expectServing();
}

TEST_F(LocalAPIRobustness, AcceptLoopSurvivesRunningOutOfDescriptors) {
  expectServing();
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  int highest = 0;
  {
    DIR* dir = ::opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int exhausted = errno;

  // The handshake needs no descriptor of ours; the server's accept() has none left.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  std::this_thread::sleep_for(400ms);

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  EXPECT_EQ(exhausted, EMFILE);
  ASSERT_EQ(connected, 0);

  ASSERT_TRUE(sendAll(client, requestText(port, "GET", "/v1/challenge")));
  auto response = parseResponse(readUntilClosed(client, 10s));
  ::close(client);
  ASSERT_TRUE(response) << "the queued connection was never accepted";
  EXPECT_EQ(response->status, 200);
  expectServing();
}

}  // namespace
}  // namespace pelmora::testing
