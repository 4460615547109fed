#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PelmoraApp/Model/OwnerAuthenticator.h"

namespace pelmora {

class PasswordPrompt;

// Checks a user's password against a PAM service.
namespace PamPasswordCheck {

// The application's own service, shipped in the bundle and installed into
// /etc/pam.d where the installation had the rights to.
inline constexpr char service[] = "pelmora";
// The service used without it. Every common distribution has one (the text
// console's), and its auth stack checks the user's own password; the "other"
// stack that PAM would fall back to refuses everything on some of them.
inline constexpr char fallbackService[] = "login";
// Where the system keeps its service files.
inline constexpr char systemConfigDirectory[] = "/etc/pam.d";

// The name of the user running the process.
std::string currentUserName();

// Whether only root can change what PAM reads from `file`: an absolute path
// whose every folder is a real folder owned by root that nobody else may write
// to (a sticky folder such as /tmp excepted, since there no one else may
// replace root's entries), ending in a regular file owned by root that only
// root may write. Symbolic links on the way count as not.
bool rootControlled(const std::filesystem::path& file);

// The service to authenticate with: "pelmora" when its file in
// `configDirectory` is root-controlled, otherwise "login". A service file that
// the user (or any program of the user) could change would let that program
// swap in a stack that accepts anything, so such a file is never used.
std::string chooseService(const std::filesystem::path& configDirectory = systemConfigDirectory);

// Runs the service's auth stack for `user`, answering every hidden prompt with
// `password`. `configDirectory`, when given, is where the service file is read
// (tests); otherwise the system's. Blocks: never call it on the main thread.
bool verify(const std::string& user, const std::string& password, const std::string& serviceName = service,
            const std::optional<std::string>& configDirectory = std::nullopt);

}  // namespace PamPasswordCheck

// The owner authenticator of this platform: asks for the user's own password
// through the prompt and checks it with PAM on a worker thread, never on the
// main thread. A wrong password may be typed again, up to three tries in all,
// as sudo and polkit allow; then, or when the owner cancels, the answer is no.
class PamOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  static constexpr int kTries = 3;

  struct Options {
    // None: PamPasswordCheck::chooseService() at each check.
    std::optional<std::string> serviceName;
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
