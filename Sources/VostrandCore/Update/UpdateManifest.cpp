#include "VostrandCore/Update/UpdateManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <vector>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

namespace {

constexpr std::size_t maximumURLLength = 2048;
constexpr std::int64_t maximumBuild = 2'147'483'647;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// Two or three dot-separated pieces of 1 to 6 ASCII digits each.
bool isVersionText(std::string_view text) {
  const auto pieces = split(text, '.');
  if (pieces.size() < 2 || pieces.size() > 3) return false;
  return std::all_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
    return !piece.empty() && piece.size() <= 6 && std::all_of(piece.begin(), piece.end(), isDigit);
  });
}

// Numeric reading of a version: empty pieces are dropped, pieces that are no
// decimal number are skipped, and zeros fill up to three numbers.
UpdateManifest::SystemVersion numericVersion(std::string_view text) {
  std::vector<std::int64_t> numbers;
  for (auto piece : split(text, '.')) {
    if (piece.empty()) continue;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) continue;
    numbers.push_back(value);
  }
  UpdateManifest::SystemVersion version{0, 0, 0};
  for (std::size_t i = 0; i < version.size() && i < numbers.size(); ++i) version[i] = numbers[i];
  return version;
}

// The extension of the last path segment, after its last dot.
std::string pathExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(segment.substr(dot + 1));
}

}  // namespace

UpdateManifest::UpdateManifest(std::string version, std::int64_t build, std::string minimumOS, std::string archiveURL,
                               std::string sha256, std::string signature)
    : version(std::move(version)),
      build(build),
      minimumOS(std::move(minimumOS)),
      archiveURL(std::move(archiveURL)),
      sha256(std::move(sha256)),
      signature(std::move(signature)) {}

UpdateManifest UpdateManifest::fromJSON(const nlohmann::json& object) {
  using namespace JSONCoding;
  UpdateManifest manifest(string(object, "version"), integer(object, "build"), string(object, "minimumOS"),
                          string(object, "archiveURL"), string(object, "sha256"), string(object, "signature"));
  manifest.schema = integer(object, "schema");
  return manifest;
}

nlohmann::json UpdateManifest::toJSON() const {
  return nlohmann::json{{"schema", schema},       {"version", version}, {"build", build},
                        {"minimumOS", minimumOS}, {"archiveURL", archiveURL}, {"sha256", sha256},
                        {"signature", signature}};
}

std::string UpdateManifest::httpsURL(std::string_view text) {
  if (text.size() > maximumURLLength) throw UpdateError(UpdateError::invalidFeed);
  const auto components = URLComponents::parse(text);
  if (!components) throw UpdateError(UpdateError::invalidFeed);
  if (!components->scheme || Unicode::lowercased(*components->scheme) != "https") {
    throw UpdateError(UpdateError::invalidFeed);
  }
  if (!components->host || components->host->empty()) throw UpdateError(UpdateError::invalidFeed);
  if (components->user || components->password || components->fragment) throw UpdateError(UpdateError::invalidFeed);
  return std::string(text);
}

Bytes UpdateManifest::signedBytes() const {
  if (schema != 1) throw UpdateError(UpdateError::invalidManifest);
  if (build < 1 || build > maximumBuild) throw UpdateError(UpdateError::invalidManifest);
  if (!isVersionText(version)) throw UpdateError(UpdateError::invalidManifest);
  if (!isVersionText(minimumOS)) throw UpdateError(UpdateError::invalidManifest);
  const bool hashForm = sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(), [](char c) {
                          return isDigit(c) || (c >= 'a' && c <= 'f');
                        });
  if (!hashForm) throw UpdateError(UpdateError::invalidManifest);
  httpsURL(archiveURL);
  const auto components = URLComponents::parse(archiveURL);
  if (Unicode::lowercased(pathExtension(components->path())) != "zip") {
    throw UpdateError(UpdateError::invalidManifest);
  }

  const std::string text = "pelmora-update-v1\n" + version + "\n" + std::to_string(build) + "\n" + minimumOS +
                           "\n" + archiveURL + "\n" + sha256 + "\n";
  return toBytes(text);
}

std::optional<std::string> UpdateManifest::verify(ByteView publicKey, std::int64_t installedBuild,
                                                  const SystemVersion& systemVersion) const {
  const Bytes message = signedBytes();
  const auto signatureBytes = Base64::decode(signature);
  if (!signatureBytes || signatureBytes->size() != Ed25519PublicKey::signatureSize) {
    throw UpdateError(UpdateError::invalidSignature);
  }
  const auto key = Ed25519PublicKey::fromRaw(publicKey);
  if (!key) throw UpdateError(UpdateError::invalidSignature);
  if (!key->verify(*signatureBytes, message)) throw UpdateError(UpdateError::invalidSignature);

  if (installedBuild >= build) return std::nullopt;
  if (systemVersion < numericVersion(minimumOS)) throw UpdateError(UpdateError::unsupportedSystem);
  return httpsURL(archiveURL);
}

std::optional<UpdateManifest::SystemVersion> UpdateManifest::runningSystemVersion(
    const std::filesystem::path& osRelease) {
  std::ifstream file(osRelease);
  if (!file) return std::nullopt;
  std::string line;
  std::optional<std::string> versionId;
  while (std::getline(file, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = line.substr(std::string_view("VERSION_ID=").size());
    // Values may be quoted, with single or double quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    versionId = value;
  }
  if (!versionId) return std::nullopt;
  return numericVersion(*versionId);
}

}  // namespace vostrand
