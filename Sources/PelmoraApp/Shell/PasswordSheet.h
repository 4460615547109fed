#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Model/PasswordPrompt.h"

class QLabel;

namespace pelmora {

class AppTextField;

// The owner's password, asked in a sheet: "Bevestig dat jij het bent", the
// reason (plain text: it may hold an account's name), a masked field, Cancel
// and Confirm. Return confirms and Escape cancels, as on the other sheets;
// the field has the focus, so the password can be typed at once.
class PasswordSheet : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kTextWidth = 300;

  PasswordSheet(const QString& reason, QWidget* window);

  QString title() const;
  QString reason() const;
  AppTextField* passwordField() const { return field_; }
  SheetButton* cancelButton() const { return cancel_; }
  SheetButton* confirmButton() const { return confirm_; }
  // The typed password; the field is left empty.
  QString takePassword();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* title_;
  QLabel* reason_;
  AppTextField* field_;
  SheetButton* cancel_;
  SheetButton* confirm_;
};

// The shell's answer to the model's password question: a PasswordSheet over
// the window that asked. That is the active window (the main window or the
// tray panel), or the window a sheet or pop-up that has the focus belongs to;
// when none of the application's windows is active (a restore that finished
// in the background), the fallback window, brought forward.
class PasswordSheetPrompt final : public PasswordPrompt {
 public:
  explicit PasswordSheetPrompt(std::function<QWidget*()> fallbackWindow);

  void ask(const QString& reason, std::function<void(std::optional<QString> password)> answer) override;

  // The sheet on screen, if any.
  PasswordSheet* sheet() const { return sheet_; }
  // The window a question asked now would appear over (none: no window at all).
  QWidget* askingWindow() const;

 private:
  std::function<QWidget*()> fallbackWindow_;
  QPointer<PasswordSheet> sheet_;
};

}  // namespace pelmora
