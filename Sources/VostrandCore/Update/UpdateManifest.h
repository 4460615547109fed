#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Update/UpdateError.h"

namespace vostrand {

// The signed description of the newest build on the update feed.
//
// The Ed25519 signature covers six lines, each ended by "\n":
//   pelmora-update-v1 / version / build (plain decimal) / minimumOS / archiveURL / sha256
// with every field exactly as written in the manifest.
struct UpdateManifest {
  // Major, minor and patch of an operating-system version.
  using SystemVersion = std::array<std::int64_t, 3>;

  std::int64_t schema = 1;
  std::string version;
  std::int64_t build = 0;
  std::string minimumOS;
  std::string archiveURL;
  std::string sha256;
  std::string signature;

  UpdateManifest(std::string version, std::int64_t build, std::string minimumOS, std::string archiveURL,
                 std::string sha256, std::string signature);

  // All seven keys are required (DecodingError otherwise); only the JSON types
  // are checked here, the field rules belong to signedBytes() and verify().
  static UpdateManifest fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  // The text unchanged when it is an https address of at most 2,048 bytes with
  // a host and without user, password or fragment; UpdateError(invalidFeed) otherwise.
  static std::string httpsURL(std::string_view text);

  // Checks every field rule and returns the signed text; throws
  // UpdateError(invalidManifest) or, for the archive address, invalidFeed.
  Bytes signedBytes() const;

  // The archive address when this is a correctly signed manifest of a build newer
  // than `installedBuild` that the running system can run; none when it is
  // correctly signed but not newer. Throws invalidManifest, invalidFeed,
  // invalidSignature or unsupportedSystem.
  std::optional<std::string> verify(ByteView publicKey, std::int64_t installedBuild,
                                    const SystemVersion& systemVersion) const;

  // The running system's version from VERSION_ID of an os-release file
  // ("12" reads as 12.0.0, "22.04" as 22.4.0); none when the file cannot be read
  // or has no VERSION_ID.
  static std::optional<SystemVersion> runningSystemVersion(
      const std::filesystem::path& osRelease = "/etc/os-release");

  bool operator==(const UpdateManifest&) const = default;
};

}  // namespace vostrand
