#pragma once

#include <QString>

#include <functional>

namespace pelmora {

// Asks the device owner for their password. The model owns this question; the
// shell answers it with a sheet over the window that asked.
class PasswordPrompt {
 public:
  // What became of a password the owner confirmed.
  enum class Verdict {
    accepted,  // right: the question is over
    retry,     // wrong: the prompt says so and lets the owner type it again
    refused,   // wrong, and no tries are left: the question is over
  };
  // Checks one typed password and gives its verdict once, on the main thread,
  // through the callback it is handed (later, never before it returns).
  using Check = std::function<void(QString password, std::function<void(Verdict)> verdict)>;

  virtual ~PasswordPrompt() = default;
  // Shows `reason` (already localised, plain text) and hands every password the
  // owner confirms to `check`, showing meanwhile that it is being checked; no
  // other password is confirmed before its verdict. The question ends with a
  // verdict other than retry, or with `cancelled`, called once on the main
  // thread when the owner cancels or the question goes away unanswered, also
  // while a check runs (whose verdict then counts no more).
  virtual void ask(const QString& reason, Check check, std::function<void()> cancelled) = 0;
};

}  // namespace pelmora
