#pragma once

#include <QString>

#include <cstdint>

#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

class AppSelect;
class SettingsPage;

// The security section: the owner verification (always on), how long one
// verification stays valid with the time left and a way to lock at once, and
// after how long a copied code leaves the clipboard.
class SecuritySettings : public SettingsColumn {
  Q_OBJECT

 public:
  SecuritySettings(SettingsPage& page, QWidget* parent = nullptr);

  AppSelect* verificationWindowSelect() const { return verificationWindow_; }
  AppSelect* clipboardSelect() const { return clipboard_; }
  // The row of an open verification window (hidden while none is open).
  QWidget* openWindowRow() const { return openWindowRow_; }
  LiveText* openWindowText() const { return openWindowText_; }
  LiveButton* lockButton() const { return lockButton_; }

  // "4:59" for 299 seconds: minutes and two-digit seconds.
  static QString remainingTime(std::int64_t seconds);

 private:
  void refreshOpenWindow();

  SettingsPage& page_;
  AppSelect* verificationWindow_ = nullptr;
  AppSelect* clipboard_ = nullptr;
  QWidget* openWindowRow_ = nullptr;
  LiveText* openWindowText_ = nullptr;
  LiveButton* lockButton_ = nullptr;
};

}  // namespace pelmora
