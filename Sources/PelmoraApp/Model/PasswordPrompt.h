#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace pelmora {

// Asks the device owner for their password. The model owns this question; the
// shell answers it with a sheet over the window that asked.
class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // Shows `reason` (already localised, plain text) and answers exactly once on
  // the main thread: the typed password, or none when the owner cancelled.
  virtual void ask(const QString& reason, std::function<void(std::optional<QString> password)> answer) = 0;
};

}  // namespace pelmora
