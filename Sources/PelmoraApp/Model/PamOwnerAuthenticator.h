#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "PelmoraApp/Model/OwnerAuthenticator.h"

namespace pelmora {

class PasswordPrompt;

// Checks a user's password against a PAM service.
namespace PamPasswordCheck {

// The PAM service the application authenticates with. A system without its own
// file for it uses PAM's "other" stack.
inline constexpr char service[] = "pelmora";

// The name of the user running the process.
std::string currentUserName();

// Runs the service's auth stack for `user`, answering every hidden prompt with
// `password`. `configDirectory`, when given, is where the service file is read
// (tests); otherwise the system's. Blocks: never call it on the main thread.
bool verify(const std::string& user, const std::string& password, const std::string& serviceName = service,
            const std::optional<std::string>& configDirectory = std::nullopt);

}  // namespace PamPasswordCheck

// The owner authenticator of this platform: asks for the user's own password
// through the prompt and checks it with PAM on a worker thread, never on the
// main thread.
class PamOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  struct Options {
    std::string serviceName = PamPasswordCheck::service;
    // Where PAM reads its service files; none: the system's.
    std::optional<std::string> configDirectory;
    std::string user = PamPasswordCheck::currentUserName();
  };

  // The prompt must outlive the authenticator.
  explicit PamOwnerAuthenticator(PasswordPrompt& prompt);
  PamOwnerAuthenticator(PasswordPrompt& prompt, Options options);
  ~PamOwnerAuthenticator() override;

  void authenticate(const QString& reason, std::function<void(bool success)> reply) override;

 private:
  PasswordPrompt& prompt_;
  Options options_;
};

}  // namespace pelmora
