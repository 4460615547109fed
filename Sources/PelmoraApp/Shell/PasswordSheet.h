#pragma once

#include <QPointer>
#include <QString>

#include <functional>

#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Model/PasswordPrompt.h"

class QLabel;

namespace pelmora {

class ActivityIndicator;
class AppTextField;
class PaintedText;

// The owner's password, asked in a sheet: "Bevestig dat jij het bent", the
// reason (plain text: it may hold an account's name), a masked field, a line
// that says how the check goes, Cancel and Confirm. Return confirms and
// Escape cancels, as on the other sheets; the field has the focus, so the
// password can be typed at once. While a password is checked the sheet stays
// up and says so, and takes no other; a wrong one is said to be wrong, and
// the field is empty again for the next try.
class PasswordSheet : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kTextWidth = 300;

  PasswordSheet(const QString& reason, QWidget* window);

  QString title() const;
  QString reason() const;
  // The line under the field: empty, that the password is being checked, or that it was wrong.
  QString status() const;
  bool isChecking() const { return checking_; }
  AppTextField* passwordField() const { return field_; }
  SheetButton* cancelButton() const { return cancel_; }
  SheetButton* confirmButton() const { return confirm_; }
  // The typed password (still shown as dots while it is checked).
  QString password() const;

  // A password went to be checked: the field and Confirm wait for the verdict.
  void showChecking();
  // It was wrong: the sheet says so and takes the next try.
  void showWrongPassword();

 signals:
  // The owner confirmed the typed password (never while one is checked).
  void passwordConfirmed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* title_;
  QLabel* reason_;
  AppTextField* field_;
  ActivityIndicator* activity_;
  PaintedText* status_;
  SheetButton* cancel_;
  SheetButton* confirm_;
  bool checking_ = false;
};

// The shell's answer to the model's password question: a PasswordSheet over
// the window that asked. That is the active window (the main window or the
// tray panel), or the window that a sheet, or a pop-up list or menu, that has
// the focus belongs to: never the pop-up itself, which closes as soon as the
// choice made in it is handled and would take the sheet along; when none of
// the application's windows is active (a restore that finished in the
// background), the fallback window, brought forward.
class PasswordSheetPrompt final : public PasswordPrompt {
 public:
  explicit PasswordSheetPrompt(std::function<QWidget*()> fallbackWindow);

  void ask(const QString& reason, Check check, std::function<void()> cancelled) override;

  // The sheet on screen, if any.
  PasswordSheet* sheet() const { return sheet_; }
  // The window a question asked now would appear over (none: no window at all).
  QWidget* askingWindow() const;

 private:
  std::function<QWidget*()> fallbackWindow_;
  QPointer<PasswordSheet> sheet_;
};

}  // namespace pelmora
