// The two working commands: a signed request for the account list or for one
// code, over a session fetched anew for every command, and the checks on the
// answer before it is printed.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "PelmoraAgent/AgentClient.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace pelmora {

namespace {

constexpr const char* invalidAnswer = "Ongeldige brokerrespons.";

// Exactly 6 or 8 ASCII digits: "123456" passes, while "12345" and "12345a" fail.
bool validCode(const std::string& otp) {
  if (otp.size() != 6 && otp.size() != 8) return false;
  return std::all_of(otp.begin(), otp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compact output; invalid UTF-8 becomes a replacement character instead of making dump throw.
std::string encode(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The answer must echo this request's account and request IDs, so a reply meant for another
// request is refused. The printed JSON is rebuilt from the decoded value, not copied from the raw
// bytes.
std::string checkedCode(const vostrand::Bytes& answer, const vostrand::UUID& accountID,
                        const vostrand::UUID& requestID) {
  vostrand::BrokerOTP otp;
  try {
    otp = vostrand::BrokerOTP::fromJSON(vostrand::JSONCoding::parse(vostrand::toString(answer)));
  } catch (const std::exception&) {
    throw ClientError(ClientError::server, invalidAnswer);
  }
  // Only 1 to 300 seconds remaining is accepted; 0 and anything above 300 are refused.
  if (otp.accountID != accountID || otp.requestID != requestID || !validCode(otp.otp) || otp.secondsRemaining < 1 ||
      otp.secondsRemaining > 300) {
    throw ClientError(ClientError::server, invalidAnswer);
  }
  return encode(otp.toJSON());
}

std::string checkedAccounts(const vostrand::Bytes& answer) {
  AccountListResponse list;
  try {
    list = AccountListResponse::fromJSON(vostrand::JSONCoding::parse(vostrand::toString(answer)));
  } catch (const std::exception&) {
    throw ClientError(ClientError::server, invalidAnswer);
  }
  // The size is checked before the duplicate scan, so the set never grows past accountListLimit.
  if (list.accounts.size() > AgentClient::accountListLimit) throw ClientError(ClientError::server, invalidAnswer);
  std::unordered_set<vostrand::UUID> seen;
  for (const auto& account : list.accounts) {
    // insert reports false for an ID already seen; a single repeated ID rejects the whole list.
    if (!seen.insert(account.id).second) throw ClientError(ClientError::server, invalidAnswer);
  }
  return encode(list.toJSON());
}

}  // namespace

// Returns base64url without padding: 16 bytes encode to 24 characters ending in "==", which leaves
// 22 after stripping.
std::string AgentClient::nonce() {
  vostrand::Bytes random;
  try {
    random = vostrand::Crypto::randomBytes(16);
  } catch (const std::exception&) {
    // A failure of the random source is reported as an identity error.
    throw ClientError(ClientError::invalidIdentity);
  }
  std::string text = vostrand::Base64::encode(random);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '+') out.push_back('-');
    else if (c == '/') out.push_back('_');
    else if (c != '=') out.push_back(c);
  }
  return out;
}

// Every call first fetches a fresh session, verified like every other answer, and its ID becomes
// part of the signed request. Operation "otp" goes to the code endpoint; every other value
// requests the account list.
std::string AgentClient::signedRequest(const std::string& operation, const std::optional<vostrand::UUID>& accountID,
                                       const std::string& purpose, const Identity& identity, const Profile& profile,
                                       const vostrand::Clock& clock) {
  const vostrand::Bytes challenge = call("/v1/challenge", std::nullopt, profile, true);
  const nlohmann::json session = vostrand::JSONCoding::parse(vostrand::toString(challenge));
  std::optional<vostrand::UUID> sessionID;
  if (session.is_object()) {
    const auto found = session.find("session_id");
    if (found != session.end() && found->is_string()) sessionID = vostrand::UUID::parse(found->get<std::string>());
  }
  if (!sessionID) throw ClientError(ClientError::server, "Geen geldige sessie ontvangen.");

  const auto privateKey = vostrand::Ed25519PrivateKey::fromRaw(identity.privateKey);
  if (!privateKey) throw ClientError(ClientError::invalidIdentity);

  vostrand::SignedBrokerRequest request;
  request.protocolVersion = 1;
  request.agentID = identity.agentID;
  request.requestID = vostrand::UUID::random();
  request.accountID = accountID;
  request.timestamp = static_cast<std::int64_t>(std::floor(clock.now().secondsSince1970));
  request.nonce = nonce();
  request.sessionID = *sessionID;
  request.operation = operation;
  request.purpose = purpose;
  // This is computed after every field is set, because the canonical form covers them all.
  request.signature = privateKey->sign(vostrand::BrokerCanonical::request(request));

  const vostrand::Bytes body = vostrand::toBytes(encode(request.toJSON()));
  if (operation == "otp") {
    const vostrand::Bytes answer = call("/v1/otp", body, profile, true);
    // An "otp" request always names its account (the command line requires one).
    return checkedCode(answer, accountID.value_or(vostrand::UUID{}), request.requestID);
  }
  return checkedAccounts(call("/v1/accounts", body, profile, true));
}

}  // namespace pelmora
