/*
 * Shared scaffolding for broker tests: a storage harness with an in-memory implementation, helpers
 * that build OTP accounts and nonces, a SigningAgent that signs pairing and broker requests with
 * its own Ed25519 key, and a fixture base templated on the harness. The fixture owns the harness,
 * a FakeClock and the broker. makeBroker must run before pairAgent, codeRequest or listRequest,
 * because those dereference broker. Requests take their timestamp from the fake clock's current
 * second, so moving the clock changes what every later request carries. Signatures cover the
 * BrokerCanonical form of the fields, so a test that edits a field must sign again through
 * signed_.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/FakeClock.h"
#include "Support/InMemoryBrokerStore.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora::brokertest {

using pelmora::testing::FakeClock;
using pelmora::testing::InMemoryBrokerStore;

// What a broker test needs of a storage: the two interfaces, and a way to put
// accounts in place.
class BrokerStoreHarness {
 public:
  virtual ~BrokerStoreHarness() = default;
  // The broker is built from both of these in makeBroker; an implementation may hand back one
  // object for both, as the in-memory harness does.
  virtual vostrand::BrokerAccountProvider& provider() = 0;
  virtual vostrand::BrokerPersistence& persistence() = 0;
  virtual void putAccount(const vostrand::OTPAccount& account) = 0;
  virtual void removeAccount(const vostrand::UUID& id) = 0;
};

class InMemoryHarness final : public BrokerStoreHarness {
 public:
  static constexpr const char* name = "InMemory";
  // One InMemoryBrokerStore serves as both account provider and persistence, so the accounts the
  // broker reads and what it persists live in the same store.
  vostrand::BrokerAccountProvider& provider() override { return store; }
  vostrand::BrokerPersistence& persistence() override { return store; }
  void putAccount(const vostrand::OTPAccount& account) override { store.putAccount(account); }
  void removeAccount(const vostrand::UUID& id) override { store.removeAccount(id); }

  // Public, so a test can reach the store directly as well as through the two interfaces.
  InMemoryBrokerStore store;
};

// Each call gets a new random UUID but the same fixed secret, SHA-1 and six digits, so accounts
// differ only by id, issuer, name, agent access and period.
inline vostrand::OTPAccount makeAccount(std::string issuer, std::string name, bool agentAccess = true,
                                        std::int64_t period = 30) {
  return vostrand::OTPAccount(vostrand::UUID::random(), issuer, name, "JBSWY3DPEHPK3PXP",
                              vostrand::OTPAlgorithm::sha1, 6, period, agentAccess);
}

// A fresh nonce of the accepted form on every call.
inline std::string freshNonce() {
  // One counter shared by every call in the process; fetch_add hands each caller a distinct number
  // even across threads.
  static std::atomic<int> counter{0};
  std::string text = "nonce_" + std::to_string(counter.fetch_add(1));
  // Pads to exactly 32 characters: counter 7 gives "nonce_7" followed by 25 'x'. Even the longest
  // int leaves the prefix well under 32, so results stay distinct.
  text.resize(32, 'x');
  return text;
}

// An agent with its own key, able to sign pairing and broker requests.
struct SigningAgent {
  // Each agent gets a random id and a freshly generated key, so two agents never share a signer.
  vostrand::UUID id = vostrand::UUID::random();
  vostrand::Ed25519PrivateKey key = vostrand::Ed25519PrivateKey::generate();
  std::string name = "Build agent";

  vostrand::Bytes publicKey() const { return key.publicKey().raw(); }

  // The default nonce is evaluated on each call, so repeated pairings differ unless a test passes
  // a nonce. The version is 1, and the signature stays empty while the canonical form is built,
  // then is filled in.
  vostrand::PairingRequest pairing(std::int64_t timestamp, std::string nonce = freshNonce()) const {
    vostrand::PairingRequest request{1, id, name, publicKey(), timestamp, std::move(nonce), {}};
    request.signature = key.sign(vostrand::BrokerCanonical::pairing(request));
    return request;
  }

  vostrand::SignedBrokerRequest request(const vostrand::UUID& sessionID, std::int64_t timestamp,
                                        std::optional<vostrand::UUID> accountID, std::string purpose = "",
                                        std::string nonce = freshNonce(),
                                        vostrand::UUID requestID = vostrand::UUID::random()) const {
    // The kind field is "otp" when an account is named and "accounts" for a listing; the signature
    // starts empty and signed_ fills it.
    vostrand::SignedBrokerRequest request{1,
                                          id,
                                          requestID,
                                          accountID,
                                          timestamp,
                                          std::move(nonce),
                                          sessionID,
                                          accountID ? "otp" : "accounts",
                                          std::move(purpose),
                                          {}};
    return signed_(std::move(request));
  }

  // Signs the request as it stands (after a test changed a field).
  vostrand::SignedBrokerRequest signed_(vostrand::SignedBrokerRequest request) const {
    // Overwrites any earlier signature; the canonical form is taken from the fields as they are
    // now.
    request.signature = key.sign(vostrand::BrokerCanonical::request(request));
    return request;
  }
};

// The error code a call throws as BrokerError; "" when it returns, "other: ..."
// for any other exception.
template <typename F>
std::string brokerCode(F&& call) {
  // Only BrokerError and std::exception are caught; anything else thrown passes through and fails
  // the test. BrokerError is tried first, so it reports its code rather than "other".
  try {
    call();
    return "";
  } catch (const vostrand::BrokerError& error) {
    return error.code();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

// Fixture pieces shared by the tests over every storage.
template <typename Harness>
class BrokerFixtureBase : public ::testing::Test {
 protected:
  // Seconds since 1970 for the FakeClock; nowStamp reads it back truncated to whole seconds.
  static constexpr double start = 1'800'000'000.0;

  BrokerFixtureBase() : clock(start) {}

  // A second call destroys the previous broker and builds a new one on the same harness and clock.
  vostrand::AgentBroker& makeBroker() {
    broker = std::make_unique<vostrand::AgentBroker>(harness.provider(), harness.persistence(), clock);
    return *broker;
  }

  std::int64_t nowStamp() const { return static_cast<std::int64_t>(clock.now().secondsSince1970); }

  // Pairs the agent through the broker as the user would.
  SigningAgent pairAgent(std::string name = "Build agent") {
    // Submits a pairing stamped with the clock's current second and approves it at once. The
    // returned agent keeps the key it paired with, so its later requests verify.
    SigningAgent agent;
    agent.name = std::move(name);
    const vostrand::UUID pairingID = broker->submitPairing(agent.pairing(nowStamp()));
    broker->decidePairing(pairingID, true);
    return agent;
  }

  vostrand::OTPAccount addAccount(std::string issuer, std::string name, bool agentAccess = true) {
    vostrand::OTPAccount account = makeAccount(std::move(issuer), std::move(name), agentAccess);
    // The account goes straight into the harness store, not through the broker.
    harness.putAccount(account);
    return account;
  }

  vostrand::SignedBrokerRequest codeRequest(const SigningAgent& agent, const vostrand::UUID& accountID,
                                            std::string purpose = "") {
    // The session is read from the broker when the request is built, so a new broker needs new
    // requests.
    return agent.request(broker->sessionID(), nowStamp(), accountID, std::move(purpose));
  }

  vostrand::SignedBrokerRequest listRequest(const SigningAgent& agent) {
    return agent.request(broker->sessionID(), nowStamp(), std::nullopt);
  }

  // A predicate over an agent and an account that always answers false.
  static bool never(const vostrand::AgentRecord&, const vostrand::OTPAccount&) { return false; }

  Harness harness;
  FakeClock clock;
  std::unique_ptr<vostrand::AgentBroker> broker;
};

}  // namespace pelmora::brokertest
