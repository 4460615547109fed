// The vault's sealed agent audit log, the local API's signing key and the
// broker's own items.

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Keychain/AuditCoding.h"
#include "VostrandCore/Keychain/Vault.h"

namespace vostrand {

namespace {

constexpr const char* auditEnvelopeKey = "broker-audit-v2";
constexpr const char* auditMACKey = "broker-audit-mac-key-v1";
constexpr const char* legacyAuditKey = "broker-audit-v1";
constexpr const char* signingKeyItem = "broker-server-signing-key-v1";
constexpr const char* legacyAPITokenKey = "agent-api-token-v1";
constexpr const char* brokerPrefix = "broker-";
constexpr const char* agentsName = "agents-v1";

constexpr std::size_t maximumAuditEvents = 500;
constexpr std::int64_t auditVersion = 1;
constexpr std::size_t macKeySize = 32;

std::string_view textOf(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

struct Vault::AuditEnvelope {
  std::int64_t version = auditVersion;
  std::vector<AuditEvent> events;
  Bytes mac;

  // Any decoding failure refuses the log.
  static AuditEnvelope fromData(const Bytes& data) {
    try {
      AuditCoding::Envelope decoded = AuditCoding::decodeEnvelope(textOf(data));
      return AuditEnvelope{decoded.version, std::move(decoded.events), std::move(decoded.mac)};
    } catch (const DecodingError&) {
      throw VaultError(VaultError::auditIntegrityFailed);
    } catch (const nlohmann::json::exception&) {
      throw VaultError(VaultError::auditIntegrityFailed);
    }
  }
};

// MARK: - Private steps (run under the lock)

Bytes Vault::loadOrCreateAuditMACKey(bool createIfMissing) {
  // The key is handed on, never copied: the callers wipe the one buffer.
  std::optional<Bytes> stored = keychain_.read(auditMACKey, true);
  if (stored) {
    if (stored->size() != macKeySize) {
      Crypto::wipe(stored->data(), stored->size());
      throw VaultError(VaultError::auditIntegrityFailed);
    }
    return std::move(*stored);
  }
  if (!createIfMissing) throw VaultError(VaultError::auditIntegrityFailed);
  Bytes key = Crypto::randomBytes(macKeySize);
  keychain_.write(key, auditMACKey, true);
  std::optional<Bytes> readBack = keychain_.read(auditMACKey, true);
  const bool same = readBack && *readBack == key;
  if (readBack) Crypto::wipe(readBack->data(), readBack->size());
  if (!same) {
    Crypto::wipe(key.data(), key.size());
    throw VaultError(VaultError::auditIntegrityFailed);
  }
  return key;
}

bool Vault::validateAudit(const AuditEnvelope& envelope) {
  // Over a fresh encoding of the decoded payload, not over the stored bytes.
  auditScratch_.clear();
  AuditCoding::appendPayload(auditScratch_, envelope.version, envelope.events);
  Bytes key = loadOrCreateAuditMACKey(false);
  const Bytes mac = Crypto::hmac(Crypto::HashAlgorithm::sha256, key, byteView(auditScratch_));
  Crypto::wipe(key.data(), key.size());
  return Crypto::constantTimeEqual(mac, envelope.mac);
}

// MARK: - Audit log

std::vector<AuditEvent> Vault::loadVerifiedAudit() {
  std::lock_guard guard(lock_);
  const std::optional<Bytes> stored = keychain_.read(auditEnvelopeKey, true);
  if (stored) {
    AuditEnvelope envelope = AuditEnvelope::fromData(*stored);
    if (envelope.version != auditVersion || envelope.events.size() > maximumAuditEvents) {
      throw VaultError(VaultError::auditIntegrityFailed);
    }
    if (!validateAudit(envelope)) throw VaultError(VaultError::auditIntegrityFailed);
    return std::move(envelope.events);
  }

  // No sealed log yet: an unsealed one of an older version is returned as it is
  // and sealed by the next save.
  const std::optional<Bytes> legacy = keychain_.read(legacyAuditKey, true);
  if (!legacy) return {};
  try {
    return AuditEvent::listFromJSON(JSONCoding::parse(textOf(*legacy)));
  } catch (const DecodingError&) {
    throw VaultError(VaultError::corruptData);
  }
}

void Vault::saveVerifiedAudit(const std::vector<AuditEvent>& events) {
  std::lock_guard guard(lock_);
  // The broker appends at the end, so the last ones are the newest.
  const std::size_t first = events.size() > maximumAuditEvents ? events.size() - maximumAuditEvents : 0;
  const std::span<const AuditEvent> kept(events.data() + first, events.size() - first);

  Bytes key = loadOrCreateAuditMACKey(true);
  // The sorted envelope ends with the payload: it is encoded once, in place,
  // and sealed there.
  std::string& envelope = auditBuffer_;
  try {
    AuditCoding::writeEnvelope(envelope, auditVersion, kept, [&key](std::string_view payload) {
      return Crypto::hmac(Crypto::HashAlgorithm::sha256, key, byteView(payload));
    });
  } catch (...) {
    Crypto::wipe(key.data(), key.size());
    throw;
  }
  Crypto::wipe(key.data(), key.size());
  keychain_.write(byteView(envelope), auditEnvelopeKey, true);

  const std::optional<Bytes> readBack = keychain_.read(auditEnvelopeKey, true);
  if (!readBack || textOf(*readBack) != envelope) throw VaultError(VaultError::auditIntegrityFailed);
  const AuditEnvelope decoded = AuditEnvelope::fromData(*readBack);
  if (!validateAudit(decoded)) throw VaultError(VaultError::auditIntegrityFailed);

  keychain_.deleteItem(legacyAuditKey, true);
}

// MARK: - Signing key and broker items

Ed25519PrivateKey Vault::agentServerSigningKey() {
  std::lock_guard guard(lock_);
  std::optional<Bytes> stored = keychain_.read(signingKeyItem, true);
  if (stored) {
    std::optional<Ed25519PrivateKey> key = Ed25519PrivateKey::fromRaw(*stored);
    Crypto::wipe(stored->data(), stored->size());
    if (!key) throw VaultError(VaultError::corruptData);
    return std::move(*key);
  }

  Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  Bytes raw = key.raw();
  keychain_.write(raw, signingKeyItem, true);
  std::optional<Bytes> readBack = keychain_.read(signingKeyItem, true);
  const bool same = readBack && *readBack == raw;
  Crypto::wipe(raw.data(), raw.size());
  if (readBack) Crypto::wipe(readBack->data(), readBack->size());
  if (!same) throw VaultError(VaultError::migrationVerificationFailed);
  return key;
}

void Vault::removeLegacyAPIToken() {
  // No lock: no other operation touches this item.
  keychain_.deleteItem(legacyAPITokenKey, false);
}

std::optional<Bytes> Vault::readBrokerData(std::string_view name) {
  std::lock_guard guard(lock_);
  return keychain_.read(brokerPrefix + std::string(name), true);
}

void Vault::writeBrokerData(ByteView data, std::string_view key) {
  std::lock_guard guard(lock_);
  keychain_.write(data, brokerPrefix + std::string(key), true);
}

// MARK: - BrokerPersistence

std::vector<AgentRecord> Vault::loadAgents() {
  const std::optional<Bytes> stored = readBrokerData(agentsName);
  if (!stored) return {};
  return AgentRecord::listFromJSON(JSONCoding::parse(textOf(*stored)));
}

void Vault::saveAgents(const std::vector<AgentRecord>& agents) {
  // Encoded before anything is written: a failure leaves the stored list alone.
  const Bytes data = toBytes(AgentRecord::listToJSON(agents).dump());
  writeBrokerData(data, agentsName);
}

std::vector<AuditEvent> Vault::loadAudit() { return loadVerifiedAudit(); }

void Vault::saveAudit(const std::vector<AuditEvent>& events) { saveVerifiedAudit(events); }

}  // namespace vostrand
