#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "PelmoraApp/Model/OwnerAuthenticator.h"

class QLineEdit;

namespace pelmora {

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

// Asks for the password; answers once with the password, or none when cancelled.
class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  virtual void ask(const QString& reason, std::function<void(std::optional<QString> password)> answer) = 0;
};

// The small owner-authentication window: the reason, a password field, and
// confirm and cancel buttons.
class PasswordDialogPrompt final : public PasswordPrompt {
 public:
  void ask(const QString& reason, std::function<void(std::optional<QString> password)> answer) override;
};

class PasswordDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit PasswordDialog(const QString& reason, QWidget* parent = nullptr);
  QString takePassword();

 private:
  QLineEdit* field_;
};

// The owner authenticator of this platform: asks for the user's own password and
// checks it with PAM on a worker thread, never on the main thread.
class PamOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  struct Options {
    std::string serviceName = PamPasswordCheck::service;
    std::optional<std::string> configDirectory;
    std::string user = PamPasswordCheck::currentUserName();
  };

  // The prompt must outlive the authenticator; null uses the password dialog.
  explicit PamOwnerAuthenticator(PasswordPrompt* prompt = nullptr);
  PamOwnerAuthenticator(PasswordPrompt* prompt, Options options);
  ~PamOwnerAuthenticator() override;

  void authenticate(const QString& reason, std::function<void(bool success)> reply) override;

 private:
  PasswordDialogPrompt dialogPrompt_;
  PasswordPrompt* prompt_;
  Options options_;
};

}  // namespace pelmora
