#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraAgent/AgentResponses.h"
#include "PelmoraAgent/ClientError.h"
#include "PelmoraAgent/Identity.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Clock.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// A profile name; none selects the default profile.
using Profile = std::optional<std::string>;

// The agent command-line client. Every operation throws ClientError for the
// failures it names itself and passes platform failures (transport, JSON
// parsing, file creation) on with their own text.
class AgentClient {
 public:
  AgentClient() = delete;

  // Command line and dispatch ------------------------------------------------

  // Runs one command line (the arguments without the program name), printing
  // results on `out` and a failure as one line on `err`. Returns the exit status.
  static int main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
  // 1 to 32 bytes of A-Z, a-z, 0-9, "-" and "_".
  static bool validProfile(std::string_view name);

  // Profile and identity store -----------------------------------------------

  // "identity.json" inside the profile directory; the directory is its parent.
  static std::filesystem::path identityURL(const Profile& profile);
  // A real directory (not a symbolic link), owned by the user, no group or
  // other permission bits; ClientError::invalidIdentity otherwise.
  static void validateIdentityDirectory(const std::filesystem::path& directory);
  static Identity createIdentity(const Profile& profile);
  static Identity loadIdentity(const Profile& profile);
  // The 32 raw bytes of the pinned server key.
  static vostrand::Bytes loadServerPin(const Profile& profile);
  static void saveServerPin(vostrand::ByteView pin, const Profile& profile, bool replace);

  // Transport and response verification ---------------------------------------

  static constexpr int defaultPort = 38423;
  static constexpr std::size_t maximumResponseSize = 262144;
  static constexpr long requestTimeoutSeconds = 70;

  // "http://127.0.0.1:<port>", from PELMORA_AGENT_BASE_URL when set; usage error
  // for anything but an explicit port of the loopback address.
  static std::string baseURL();
  // One exchange with the local API: POST with a JSON body, GET without one.
  // Returns the body of a 2xx answer.
  static vostrand::Bytes call(std::string_view path, const std::optional<vostrand::Bytes>& body,
                              const Profile& profile, bool verifyServer);

  // Server pinning and pairing -------------------------------------------------

  static void pinServer(std::string_view expectedFingerprint, const Profile& profile, bool replace,
                        std::ostream& out);
  static void pair(const std::string& name, const Profile& profile, std::ostream& out,
                   const vostrand::Clock& clock = vostrand::SystemClock::shared());

  // Signed account and code requests -------------------------------------------

  // Fetches a session, signs and posts the request, checks the answer and
  // returns it encoded again as compact JSON.
  static std::string signedRequest(const std::string& operation, const std::optional<vostrand::UUID>& accountID,
                                   const std::string& purpose, const Identity& identity, const Profile& profile,
                                   const vostrand::Clock& clock = vostrand::SystemClock::shared());
  // 16 random bytes in URL-safe Base64 without padding (22 characters).
  static std::string nonce();

  static constexpr int pairingPollLimit = 60;
  static constexpr int pairingPollPauseSeconds = 2;
  static constexpr std::size_t accountListLimit = 1000;
};

}  // namespace pelmora
