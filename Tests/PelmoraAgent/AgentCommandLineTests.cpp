// The command line of pelmora-agent: grammar, dispatch, output streams and exit
// statuses, and the forms of PELMORA_AGENT_BASE_URL.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "PelmoraAgent/AgentClient.h"
#include "PelmoraAgent/AgentTestSupport.h"
#include "Support/TemporaryDirectory.h"

using namespace pelmora;
using namespace pelmora::testing;

namespace {

const std::string usageText =
    "Gebruik: pelmora-agent [--profile naam] pin-server <vingerafdruk> [--replace] | pair <naam> | accounts | otp "
    "<account-id> [doel]\n";
const std::string invalidIdentityText = "Agentidentiteit ontbreekt of is niet veilig opgeslagen.\n";
const std::string fingerprint40 = "0123456789abcdef0123456789abcdef01234567";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int status = AgentClient::main(arguments, out, err);
  return {status, out.str(), err.str()};
}

// Every command line here fails or succeeds before any file or request: the
// store stays absent and the server sees no connection.
class CommandLine : public ::testing::Test {
 protected:
  TemporaryDirectory temporary;
  std::filesystem::path store = temporary.path() / "store";
  FakeLocalAPI server{[](const RecordedRequest&) { return Reply{SignedReply{500}.bytes()}; }};
  ScopedEnvironment directory{"PELMORA_AGENT_DIRECTORY", store.string()};
  ScopedEnvironment base{"PELMORA_AGENT_BASE_URL", server.baseURL()};
};

struct Case {
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

TEST_F(CommandLine, GrammarTable) {
  const std::string name32(32, 'a');
  const std::string name33(33, 'a');
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::vector<Case> cases = {
      {{}, 1, "", usageText},
      {{"help"}, 0, usageText, ""},
      {{"--help"}, 0, usageText, ""},
      {{"HELP"}, 1, "", usageText},
      {{"help", "x"}, 1, "", usageText},
      {{"--profile", "deadbeef", "help"}, 0, usageText, ""},
      {{"--profile", name32, "--help"}, 0, usageText, ""},
      {{"--profile", "AZaz09-_", "help"}, 0, usageText, ""},
      {{"--profile"}, 1, "", usageText},
      {{"--profile", "deadbeef"}, 1, "", usageText},
      {{"--profile", name33, "help"}, 1, "", usageText},
      {{"--profile", "", "help"}, 1, "", usageText},
      {{"--profile", "a.b", "help"}, 1, "", usageText},
      {{"--profile", "..", "help"}, 1, "", usageText},
      {{"--profile", "a/b", "help"}, 1, "", usageText},
      {{"--profile", "caf\xC3\xA9", "help"}, 1, "", usageText},
      {{"--profile", "a", "--profile", "b", "help"}, 1, "", usageText},
      {{"help", "--profile", "a"}, 1, "", usageText},
      {{"pair", "--profile"}, 1, "", usageText},
      {{"unknown"}, 1, "", usageText},
      {{"pin-server"}, 1, "", usageText},
      {{"pin-server", fingerprint40, "--force"}, 1, "", usageText},
      {{"pin-server", fingerprint40, "--replace", "x"}, 1, "", usageText},
      {{"pin-server", fingerprint40.substr(0, 39)}, 1, "", usageText},
      {{"pin-server", fingerprint40 + "0"}, 1, "", usageText},
      {{"pin-server", "g" + fingerprint40.substr(1)}, 1, "", usageText},
      {{"pin-server", " " + fingerprint40.substr(1)}, 1, "", usageText},
      {{"pin-server", fingerprint40.substr(0, 39) + "g", "--replace"}, 1, "", usageText},
      {{"pair"}, 1, "", usageText},
      {{"pair", "a", "b"}, 1, "", usageText},
      {{"accounts", "x"}, 1, "", usageText},
      {{"otp"}, 1, "", usageText},
      {{"otp", "not-a-uuid"}, 1, "", usageText},
      {{"otp", uuid.substr(1)}, 1, "", usageText},
      {{"otp", "{" + uuid + "}"}, 1, "", usageText},
      {{"otp", uuid, "purpose", "extra"}, 1, "", usageText},
      // A well-formed command without an identity stops before the network.
      {{"accounts"}, 1, "", invalidIdentityText},
      {{"otp", uuid}, 1, "", invalidIdentityText},
      {{"otp", "0f8fad5b-d9cb-469f-a165-70867728950e", ""}, 1, "", invalidIdentityText},
      {{"--profile", "deadbeef", "otp", uuid, "Inloggen"}, 1, "", invalidIdentityText},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.arguments) line += "[" + a + "] ";
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << line;
    EXPECT_EQ(outcome.out, c.out) << line;
    EXPECT_EQ(outcome.err, c.err) << line;
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(std::filesystem::exists(store));
}

TEST_F(CommandLine, UnusableBaseAddressStopsBeforeAnyRequest) {
  AgentClient::createIdentity(std::nullopt);
  ScopedEnvironment localhost{"PELMORA_AGENT_BASE_URL", "http://localhost:" + std::to_string(server.port())};
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"accounts"}, {"otp", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"pin-server", fingerprint40}}) {
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 1) << arguments[0];
    EXPECT_EQ(outcome.err, usageText) << arguments[0];
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(CommandLine, PlatformFailureIsOneLineOnStandardError) {
  AgentClient::createIdentity(std::nullopt);
  ScopedEnvironment closed{"PELMORA_AGENT_BASE_URL", "http://127.0.0.1:" + std::to_string(freeLoopbackPort())};
  const Outcome outcome = run({"accounts"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  ASSERT_FALSE(outcome.err.empty());
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_NE(outcome.err.find("onnect"), std::string::npos) << outcome.err;
}

TEST(BaseURL, AcceptedAndRefusedForms) {
  {
    ScopedEnvironment unset{"PELMORA_AGENT_BASE_URL", std::nullopt};
    EXPECT_EQ(AgentClient::baseURL(), "http://127.0.0.1:38423");
  }
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"http://127.0.0.1:38500", "http://127.0.0.1:38500"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
  };
  for (const auto& [value, expected] : accepted) {
    ScopedEnvironment set{"PELMORA_AGENT_BASE_URL", value};
    EXPECT_EQ(AgentClient::baseURL(), expected) << value;
  }
  const std::vector<std::string> refused = {
      "",
      "127.0.0.1:38500",
      "http://localhost:38500",
      "http://127.0.0.2:38500",
      "http://[::1]:38500",
      "http://127.1:38500",
      "https://127.0.0.1:38500",
      "HTTP://127.0.0.1:38500",
      "ftp://127.0.0.1:38500",
      "http://127.0.0.1",
      "http://127.0.0.1:",
      "http://127.0.0.1:0",
      "http://127.0.0.1:65536",
      "http://127.0.0.1:38500/",
      "http://127.0.0.1:38500/v1",
      "http://user@127.0.0.1:38500",
      "http://user:secret@127.0.0.1:38500",
      "http://@127.0.0.1:38500",
      "http://127.0.0.1:38500?x=1",
      "http://127.0.0.1:38500?",
      "http://127.0.0.1:38500#top",
      "http://127.0.0.1:38500#",
      "http://127.0.0.1:38500 ",
      "http://127.0.0.1:38 500",
  };
  for (const auto& value : refused) {
    ScopedEnvironment set{"PELMORA_AGENT_BASE_URL", value};
    try {
      const std::string url = AgentClient::baseURL();
      ADD_FAILURE() << "accepted \"" << value << "\" as " << url;
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), ClientError::usage) << value;
    }
  }
}

}  // namespace
