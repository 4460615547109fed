// The two trust steps: pinning the application's server key against the
// fingerprint the user copied, and pairing this agent's own key.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "PelmoraAgent/AgentClient.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace pelmora {

namespace {

// Accepts both letter cases so the user's copy can be typed either way; pinServer lowercases it
// before comparing.
bool hexadecimal(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ASCII-only: adding 32 maps 'A' (65) to 'a' (97); every byte outside A–Z, including non-ASCII
// bytes, is left as it is.
std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Returns null for a non-object, a missing key or a non-string value, so callers need one check
// instead of catching a type error; the pointer is only valid while the object lives.
const nlohmann::json* stringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &*found;
}

}  // namespace

// The format is checked before any network call. The length is 40 because fingerprintOf
// hex-encodes the first 20 bytes of a SHA-256 digest. The server-info call runs with verification
// off, because its answer is what sets the pin that verification needs.
void AgentClient::pinServer(std::string_view expectedFingerprint, const Profile& profile, bool replace,
                            std::ostream& out) {
  if (expectedFingerprint.size() != 40 ||
      !std::all_of(expectedFingerprint.begin(), expectedFingerprint.end(), hexadecimal)) {
    throw ClientError(ClientError::usage);
  }

  const vostrand::Bytes answer = call("/v1/server-info", std::nullopt, profile, false);
  const ServerInfo info = ServerInfo::fromJSON(vostrand::JSONCoding::parse(vostrand::toString(answer)));
  const std::string computed = ServerInfo::fingerprintOf(info.publicKey);
  // Three separate conditions must all hold: the key has the Ed25519 length, the server's own
  // claimed fingerprint matches the one recomputed from the key, and that recomputed value matches
  // the user's copy.
  if (info.publicKey.size() != vostrand::Ed25519PublicKey::keySize || info.fingerprint != computed ||
      computed != lowercased(expectedFingerprint)) {
    throw ClientError(ClientError::server, "Serverafdruk komt niet overeen met Pelmora.");
  }

  // An identical existing pin is left untouched; a different one is kept unless replace is set.
  saveServerPin(info.publicKey, profile, replace);
  out << "Pelmora-server geverifieerd en vastgezet." << '\n' << std::flush;
}

// Pairing needs a server pin first: every call here verifies the answer, and loadServerPin throws
// serverNotPinned when there is none.
void AgentClient::pair(const std::string& name, const Profile& profile, std::ostream& out,
                       const vostrand::Clock& clock) {
  struct stat info {};
  // This is only an existence test, and it follows links; loadIdentity does the real ownership and
  // mode checks. If stat fails for any reason a new identity is made, and createIdentity's
  // exclusive create refuses to overwrite a file that does exist.
  const bool identityExists = ::stat(identityURL(profile).c_str(), &info) == 0;
  const Identity identity = identityExists ? loadIdentity(profile) : createIdentity(profile);

  const auto privateKey = vostrand::Ed25519PrivateKey::fromRaw(identity.privateKey);
  if (!privateKey) throw ClientError(ClientError::invalidIdentity);
  // The public key is derived from the stored private key each time; it is not stored separately.
  const vostrand::Bytes publicKey = privateKey->publicKey().raw();

  vostrand::PairingRequest request;
  request.protocolVersion = 1;
  request.agentID = identity.agentID;
  request.name = name;
  request.publicKey = publicKey;
  // Whole seconds, rounded down: for example, 12.9 seconds becomes 12.
  request.timestamp = static_cast<std::int64_t>(std::floor(clock.now().secondsSince1970));
  request.nonce = nonce();
  // The signature covers the canonical form of every field set above, so it must be computed last;
  // a field changed after this line would no longer match it.
  request.signature = privateKey->sign(vostrand::BrokerCanonical::pairing(request));

  // The name is outside text: never let invalid UTF-8 make the encoder throw.
  const std::string encoded =
      request.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const vostrand::Bytes answer = call("/v1/pair", vostrand::toBytes(encoded), profile, true);

  const nlohmann::json accepted = vostrand::JSONCoding::parse(vostrand::toString(answer));
  const nlohmann::json* pairingID = stringMember(accepted, "pairing_id");
  // The ID is accepted only as a string that parses as a UUID, because it is appended verbatim to
  // the status query below.
  if (pairingID == nullptr || !vostrand::UUID::parse(pairingID->get<std::string>())) {
    throw ClientError(ClientError::server, "Geen koppel-ID ontvangen.");
  }
  const std::string id = pairingID->get<std::string>();

  out << "Koppelverzoek " << id << " verzonden. Vergelijk sleutelafdruk " << vostrand::publicKeyFingerprint(publicKey)
      << " in Pelmora voordat je goedkeurt." << '\n'
      << std::flush;

  // The loop sleeps before each check, so the first status query comes one pause after the
  // request. Replies with no string status, or with any status other than the two handled below,
  // just lead to the next attempt.
  for (int attempt = 1; attempt <= pairingPollLimit; ++attempt) {
    clock.sleep(pairingPollPauseSeconds);
    const vostrand::Bytes reply = call("/v1/pair/status?id=" + id, std::nullopt, profile, true);
    const nlohmann::json status = vostrand::JSONCoding::parse(vostrand::toString(reply));
    const nlohmann::json* value = stringMember(status, "status");
    if (value == nullptr) continue;
    const std::string& decision = value->get_ref<const std::string&>();
    if (decision == "approved") {
      out << "Gekoppeld. Stel nu accountrechten in Pelmora in." << '\n' << std::flush;
      return;
    }
    if (decision == "user_denied") throw ClientError(ClientError::server, "Koppeling geweigerd.");
  }
  // Reached only after pairingPollLimit checks without a decision.
  throw ClientError(ClientError::server, "Koppelverzoek verlopen.");
}

}  // namespace pelmora
