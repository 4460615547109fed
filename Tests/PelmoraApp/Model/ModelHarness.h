#pragma once

// The application model's collaborators as the tests build them: a vault in an
// in-memory keychain, a clock and timers that move only when the test moves
// them, recording doubles for notifications, the window and owner prompts, a
// clipboard, a desktop session and a keyring's unlock prompt in memory, a free loopback port for the
// local API, and the real PostgreSQL backup database. A fixture derives from it
// (or holds one) and changes the fields of modelDependencies() that its tests
// need otherwise. Agents reach the model's local API over real loopback sockets.

#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "PelmoraApp/CloudBackup/PostgresCloudBackupDatabase.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/Preferences.h"
#include "Support/InMemoryKeychain.h"
#include "Support/LoopbackHTTP.h"
#include "Support/LoopbackPort.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {

struct ModelDoubles {
  // Every double wired in, with the preference store given; the rest of the
  // model's settings keep their defaults.
  AppModel::Dependencies modelDependencies(Preferences* preferences) {
    AppModel::Dependencies dependencies;
    dependencies.vault = &vault;
    dependencies.clock = &clock;
    dependencies.scheduler = &scheduler;
    dependencies.preferences = preferences;
    dependencies.notifications = &notifications;
    dependencies.windowPresenter = &presenter;
    dependencies.ownerAuthenticator = &authenticator;
    dependencies.pasteboard = pasteboard;
    dependencies.sessionMonitor = &session;
    dependencies.keyring = &keyring;
    dependencies.cloudKeychain = keychain->store(vostrand::bundleIdentifier);
    dependencies.port = port;
    dependencies.cloudDatabase = cloudDatabase;
    return dependencies;
  }

  std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
  vostrand::Vault vault{keychain->store(vostrand::bundleIdentifier)};
  FakeClock clock;
  ManualScheduler scheduler{&clock};
  RecordingNotifications notifications;
  RecordingPresenter presenter;
  ScriptedAuthenticator authenticator;
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  FakeSessionMonitor session;
  FakeKeyring keyring;
  std::uint16_t port = freeLoopbackPort();
  std::shared_ptr<CloudBackupDatabase> cloudDatabase = std::make_shared<PostgresCloudBackupDatabase>();
};

// An agent's answer to a code request; the body as JSON (discarded when it is none).
struct AgentReply {
  int status = 0;
  nlohmann::json body;
};

// Sends a code request (`body`, for /v1/otp) from a thread of its own, which
// waits there for the user's answer while the test drives the model.
inline std::future<AgentReply> requestCodeOnItsOwnThread(std::uint16_t port, std::string body) {
  return std::async(std::launch::async, [port, body = std::move(body)] {
    AgentReply reply;
    if (const auto response = parseResponse(roundTrip(port, requestText(port, "POST", "/v1/otp", body)))) {
      reply.status = response->status;
      reply.body = nlohmann::json::parse(response->body, nullptr, false);
    }
    return reply;
  });
}

}  // namespace pelmora::testing
