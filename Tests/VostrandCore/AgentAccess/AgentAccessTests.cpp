/*
 * Tests for the agent-access value types: broker error codes, grant modes, grants with an optional
 * end, stored agent records, and the wire forms of pairing requests, signed requests, OTP answers,
 * accounts and audit events. Most tests encode with toJSON, often send the result through dump and
 * parse, decode with fromJSON and compare with the original. They also pin exact key sets and
 * check that malformed input throws DecodingError. Two small helpers serve them all: keysOf lets a
 * test assert that an optional key is absent, and id turns a UUID literal into a value.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"

using namespace vostrand;
using json = nlohmann::json;

namespace {

// Returns only the top-level keys as a set, so comparisons ignore key order and nested content.
std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Dereferences the parse result without a check, so every literal passed here must be a valid
// UUID.
UUID id(const char* text) { return *UUID::parse(text); }

}  // namespace

// The loop ties four things to one table: the position in allCases equals the raw enum value, code
// and errorDescription both give the same snake_case text, and fromCode maps that text back to the
// case.
TEST(BrokerErrorTest, CodesInDeclarationOrderAndExactLookup) {
  const std::vector<std::string> expected{
      "bad_request",     "version_unsupported", "agent_unknown",   "agent_disabled",         "signature_invalid",
      "request_expired", "replay_detected",     "account_unknown", "account_not_authorized", "approval_denied",
      "rate_limited",    "keychain_locked",     "totp_unavailable", "internal_error"};
  ASSERT_EQ(BrokerError::allCases.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const BrokerError::Case kind = BrokerError::allCases[i];
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(BrokerError(kind).code(), expected[i]);
    EXPECT_EQ(BrokerError(kind).errorDescription(), expected[i]);
    EXPECT_EQ(BrokerError::fromCode(expected[i]), kind);
  }
  // Pins two raw values directly. Moving cases while also editing the expected list in step would
  // still pass the loop, but it fails here.
  EXPECT_EQ(BrokerError::signatureInvalid, 4);
  EXPECT_EQ(BrokerError::versionUnsupported, 1);
  // fromCode matches exactly. A different case, a hyphen, a trailing space, an unknown word and
  // the empty string all give nullopt rather than a near match.
  for (const char* other : {"Bad_Request", "BAD_REQUEST", "bad-request", "bad_request ", "unknown", ""}) {
    EXPECT_EQ(BrokerError::fromCode(other), std::nullopt) << other;
  }
}

// Pins the order deny, auto, confirm. The case named auto_ is written as "auto", and fromRawValue
// is case-sensitive.
TEST(GrantModeTest, RawValuesAreExact) {
  ASSERT_EQ(GrantModes::allCases.size(), 3u);
  EXPECT_EQ(GrantModes::allCases[0], GrantMode::deny);
  EXPECT_EQ(GrantModes::allCases[1], GrantMode::auto_);
  EXPECT_EQ(GrantModes::allCases[2], GrantMode::confirm);
  EXPECT_EQ(GrantModes::rawValue(GrantMode::auto_), "auto");
  EXPECT_EQ(GrantModes::fromRawValue("confirm"), GrantMode::confirm);
  EXPECT_EQ(GrantModes::fromRawValue("Deny"), std::nullopt);
  EXPECT_EQ(GrantModes::fromRawValue(""), std::nullopt);
}

// A missing expiresAt and an explicit null both decode to no end. Encoding a grant with no end
// leaves the key out entirely instead of writing null.
TEST(AgentGrantTest, JSONFormAndOptionalEnd) {
  EXPECT_EQ(AgentGrant::fromJSON(json::parse(R"({"mode":"auto"})")), (AgentGrant{GrantMode::auto_, std::nullopt}));
  EXPECT_EQ(AgentGrant::fromJSON(json::parse(R"({"mode":"auto","expiresAt":null})")),
            (AgentGrant{GrantMode::auto_, std::nullopt}));
  EXPECT_EQ(keysOf(AgentGrant{GrantMode::confirm, std::nullopt}.toJSON()), std::set<std::string>{"mode"});

  const AgentGrant ending{GrantMode::confirm, Date{1'800'000'000.5}};
  const json encoded = ending.toJSON();
  // expiresAt is written as the Date's seconds minus Date::referenceDateOffset, and the .5
  // fraction survives. After the text round trip, decoding adds the offset back and gives an equal
  // grant.
  EXPECT_DOUBLE_EQ(encoded.at("expiresAt").get<double>(), 1'800'000'000.5 - Date::referenceDateOffset);
  EXPECT_EQ(AgentGrant::fromJSON(json::parse(encoded.dump())), ending);

  // A mode in the wrong case throws, and so does a grant with no mode at all.
  EXPECT_THROW(AgentGrant::fromJSON(json::parse(R"({"mode":"Auto"})")), DecodingError);
  EXPECT_THROW(AgentGrant::fromJSON(json::parse(R"({"expiresAt":1})")), DecodingError);
}

// The end is exclusive: with at = 1'800'000'000, an end equal to at is not live and at+1 is live.
// A grant with no end is live, and deny is never live whatever its end.
TEST(AgentGrantTest, LiveOnlyBeforeItsEndAndNeverWhenDeny) {
  const Date at{1'800'000'000};
  struct Case {
    AgentGrant grant;
    bool live;
  };
  const Case cases[] = {
      {{GrantMode::auto_, std::nullopt}, true},
      {{GrantMode::auto_, at}, false},
      {{GrantMode::auto_, at.adding(1)}, true},
      {{GrantMode::confirm, at.adding(-1)}, false},
      {{GrantMode::deny, std::nullopt}, false},
      {{GrantMode::deny, at.adding(100)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.grant.isLive(at), c.live);
}

// The stored form uses camelCase keys. The id is written in upper case whatever case it was parsed
// from, and the 32 zero key bytes appear as Base64 text. The non-ASCII name and the two grants,
// one with an end, must survive the round trip.
TEST(AgentRecordTest, StoredFormRoundTripsWithGrantsAndFingerprint) {
  AgentRecord record;
  record.id = id("0a1b2c3d-0000-4000-8000-00000000abcd");
  record.name = "Büro-agent 🤖";
  record.publicKey = Bytes(32, 0);
  record.createdAt = Date{1'800'000'123.25};
  record.enabled = false;
  record.grants[id("11111111-1111-4111-8111-111111111111")] = AgentGrant{GrantMode::auto_, std::nullopt};
  record.grants[id("22222222-2222-4222-8222-222222222222")] = AgentGrant{GrantMode::confirm, Date{1'900'000'000}};

  const json encoded = record.toJSON();
  EXPECT_EQ(keysOf(encoded), (std::set<std::string>{"id", "name", "publicKey", "createdAt", "enabled", "grants"}));
  EXPECT_EQ(encoded.at("id"), "0A1B2C3D-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(encoded.at("publicKey"), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_DOUBLE_EQ(encoded.at("createdAt").get<double>(), 1'800'000'123.25 - Date::referenceDateOffset);

  // Encodes a list of two copies and sends it through text before decoding, so listToJSON and
  // listFromJSON are tested as a pair.
  const auto decoded = AgentRecord::listFromJSON(json::parse(AgentRecord::listToJSON({record, record}).dump()));
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0], record);

  // Fingerprints are pinned as 16 lower-case hex characters. The second line pins the value for an
  // empty key, so a change to the fingerprint derivation shows up even without a record.
  EXPECT_EQ(record.fingerprint(), "66687aadf862bd77");
  EXPECT_EQ(publicKeyFingerprint({}), "e3b0c44298fc1c14");
}

// Removing any single required key makes decoding throw, so a partial record is never accepted
// with defaults.
TEST(AgentRecordTest, BrokenStoredFormsFailAsAWhole) {
  const json good = AgentRecord{id("0A1B2C3D-0000-4000-8000-00000000ABCD"), "a", Bytes(32, 1), Date{1e9}, true, {}}
                        .toJSON();
  for (const char* key : {"id", "name", "publicKey", "createdAt", "enabled", "grants"}) {
    json broken = good;
    broken.erase(key);
    EXPECT_THROW(AgentRecord::fromJSON(broken), DecodingError) << key;
  }
  // Grant map keys must parse as UUIDs, and one bad key fails the whole record rather than being
  // skipped.
  json badKey = good;
  badKey["grants"] = json{{"not-a-uuid", json{{"mode", "auto"}}}};
  EXPECT_THROW(AgentRecord::fromJSON(badKey), DecodingError);
  json badKeyBytes = good;
  badKeyBytes["publicKey"] = "AAAA AAAA";
  EXPECT_THROW(AgentRecord::fromJSON(badKeyBytes), DecodingError);
  // listFromJSON requires an array; an object is refused outright.
  EXPECT_THROW(AgentRecord::listFromJSON(json::object()), DecodingError);
}

// The wire form uses snake_case keys. The name keeps its surrounding spaces, and agent_id is
// written in upper case.
TEST(PairingRequestTest, WireFormKeysAndStrictBase64) {
  const PairingRequest request{1, id("0a1b2c3d-0000-4000-8000-00000000abcd"), " name ", Bytes(32, 7),
                               1'800'000'000, "abcdefghijklmnopqrstuv", Bytes(64, 9)};
  const json encoded = request.toJSON();
  EXPECT_EQ(keysOf(encoded), (std::set<std::string>{"protocol_version", "agent_id", "name", "public_key",
                                                    "timestamp", "nonce", "signature"}));
  EXPECT_EQ(encoded.at("agent_id"), "0A1B2C3D-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(PairingRequest::fromJSON(json::parse(encoded.dump())), request);

  // Decoding accepts a lower-case agent_id and gives the same UUID.
  json lowerCase = encoded;
  lowerCase["agent_id"] = "0a1b2c3d-0000-4000-8000-00000000abcd";
  lowerCase["extra"] = true;  // unknown keys are ignored here; the local API checks key sets itself
  EXPECT_EQ(PairingRequest::fromJSON(lowerCase), request);

  // Base64 is strict for both byte fields. Invalid characters, a length that is not a multiple of
  // 4, a trailing newline and padding in the middle are all refused.
  for (const char* key : {"public_key", "signature"}) {
    for (const char* text : {"not base64!", "AAA", "AAAA\n", "AA=A"}) {
      json broken = encoded;
      broken[key] = text;
      EXPECT_THROW(PairingRequest::fromJSON(broken), DecodingError) << key << " " << text;
    }
  }
  // timestamp must be a JSON number; the same digits as a string throw.
  json wrongType = encoded;
  wrongType["timestamp"] = "1800000000";
  EXPECT_THROW(PairingRequest::fromJSON(wrongType), DecodingError);
}

// With no account ID, encoding writes 9 keys and leaves account_id out. An explicit null also
// decodes to no account. Random UUIDs are fine here because equality is checked only against the
// same request after a round trip.
TEST(SignedBrokerRequestTest, AccountIDPresentOnlyForCodes) {
  SignedBrokerRequest request{1,    id("0A1B2C3D-0000-4000-8000-00000000ABCD"), UUID::random(), std::nullopt,
                              1'800'000'000, "abcdefghijklmnopqrstuv", UUID::random(), "accounts", "", Bytes(64, 1)};
  json encoded = request.toJSON();
  EXPECT_EQ(keysOf(encoded).size(), 9u);
  EXPECT_FALSE(encoded.contains("account_id"));
  EXPECT_EQ(SignedBrokerRequest::fromJSON(json::parse(encoded.dump())), request);

  encoded["account_id"] = nullptr;
  EXPECT_EQ(SignedBrokerRequest::fromJSON(encoded).accountID, std::nullopt);

  // For the otp operation the account ID is written with uuidString and reads back equal.
  request.operation = "otp";
  request.accountID = UUID::random();
  encoded = request.toJSON();
  EXPECT_EQ(encoded.at("account_id"), request.accountID->uuidString());
  EXPECT_EQ(SignedBrokerRequest::fromJSON(json::parse(encoded.dump())), request);
}

// expires_at is an ISO 8601 UTC string at whole seconds; Date{1'000'000'020} gives the pinned
// text. A numeric value is refused rather than read as a reference-date offset.
TEST(BrokerOTPTest, WireDatesAreISO8601WholeSeconds) {
  const BrokerOTP answer{id("11111111-1111-4111-8111-111111111111"), "123456", Date{1'000'000'020}, 5,
                         id("22222222-2222-4222-8222-222222222222")};
  const json encoded = answer.toJSON();
  EXPECT_EQ(encoded.at("expires_at"), "2001-09-09T01:47:00Z");
  EXPECT_EQ(encoded.at("seconds_remaining"), 5);
  EXPECT_EQ(keysOf(encoded),
            (std::set<std::string>{"account_id", "otp", "expires_at", "seconds_remaining", "request_id"}));
  EXPECT_EQ(BrokerOTP::fromJSON(json::parse(encoded.dump())), answer);

  json numeric = encoded;
  numeric["expires_at"] = 20.0;
  EXPECT_THROW(BrokerOTP::fromJSON(numeric), DecodingError);
}

// Accounts encode as exactly id, issuer and name, and the id string matches uuidString.
TEST(BrokerAccountTest, WireForm) {
  const BrokerAccount account{id("11111111-1111-4111-8111-111111111111"), "GitHub", "me@example.com"};
  EXPECT_EQ(account.toJSON(), json::parse(R"({"id":"11111111-1111-4111-8111-111111111111","issuer":"GitHub",
                                             "name":"me@example.com"})"));
  EXPECT_EQ(BrokerAccount::fromJSON(account.toJSON()), account);
}

// Optional fields that are left unset are omitted, so a minimal event has exactly the five
// required keys.
TEST(AuditEventTest, MinimalEventHasExactlyTheRequiredKeys) {
  AuditEvent event;
  event.id = UUID::random();
  event.timestamp = Date{1'800'000'000.75};
  event.action = "http";
  event.policyDecision = "denied";
  event.result = "bad_request";
  const json encoded = event.toJSON();
  EXPECT_EQ(keysOf(encoded), (std::set<std::string>{"id", "timestamp", "action", "policyDecision", "result"}));
  EXPECT_EQ(AuditEvent::fromJSON(json::parse(encoded.dump())), event);
}

// Every optional field is filled, and the timestamp has a microsecond fraction that must survive
// the text round trip exactly.
TEST(AuditEventTest, FullEventRoundTripsAndReencodesIdentically) {
  AuditEvent event;
  event.id = UUID::random();
  event.timestamp = Date{1'800'000'000.123456};
  event.agentID = UUID::random();
  event.accountID = UUID::random();
  event.requestID = UUID::random();
  event.action = "otp";
  event.policyDecision = "allowed";
  event.approvalMode = GrantMode::confirm;
  event.result = "issued";
  event.accounts = std::vector<AuditAccount>{{*event.accountID, "GitHub: me"}};

  const json encoded = event.toJSON();
  EXPECT_EQ(encoded.at("approvalMode"), "confirm");
  EXPECT_EQ(encoded.at("accounts"), json::parse(R"([{"id":")" + event.accountID->uuidString() +
                                                R"(","label":"GitHub: me"}])"));
  // Decodes through JSONCoding::parse and then requires the re-encoded text to match byte for
  // byte, including key order and how numbers are written.
  const std::string text = encoded.dump();
  const AuditEvent decoded = AuditEvent::fromJSON(JSONCoding::parse(text));
  EXPECT_EQ(decoded, event);
  // The sealed log verifies its MAC over a fresh encoding of what it read.
  EXPECT_EQ(decoded.toJSON().dump(), text);

  // An empty accounts list is kept distinct from an absent one: it encodes as [] and decodes to an
  // empty vector, not to nullopt.
  AuditEvent emptyList = event;
  emptyList.accounts = std::vector<AuditAccount>{};
  EXPECT_EQ(emptyList.toJSON().at("accounts"), json::array());
  EXPECT_EQ(AuditEvent::fromJSON(emptyList.toJSON()).accounts, std::vector<AuditAccount>{});

  json badMode = encoded;
  // approvalMode uses the case-sensitive grant-mode raw values, so a capitalised value throws.
  badMode["approvalMode"] = "Confirm";
  EXPECT_THROW(AuditEvent::fromJSON(badMode), DecodingError);
}
