#pragma once

#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

class ActivityIndicator;
class AppToggle;
class UpdateManager;

// The updates section of the settings: the running version and build, the
// automatic-checks switch, the check button and, once a newer build is known,
// its version with the button that downloads, installs and restarts. It keeps
// no state of its own: it shows the manager's and follows it as it changes.
class UpdatesSettings : public SettingsColumn {
  Q_OBJECT

 public:
  // `back` returns to the settings overview.
  UpdatesSettings(UpdateManager& updates, std::function<void()> back, QWidget* parent = nullptr);

  LiveText* installedVersion() const { return installedVersion_; }
  AppToggle* automaticSwitch() const { return automatic_; }
  LiveButton* checkButton() const { return check_; }
  // Hidden while the manager is not busy.
  ActivityIndicator* progressIndicator() const { return progress_; }
  // Hidden while the manager has no status.
  LiveText* statusText() const { return status_; }
  // Hidden while no newer build is known.
  QWidget* availableSection() const { return availableSection_; }
  LiveText* availableVersion() const { return availableVersion_; }
  LiveButton* updateButton() const { return update_; }

 private:
  void sync();

  UpdateManager& updates_;
  LiveText* installedVersion_ = nullptr;
  AppToggle* automatic_ = nullptr;
  LiveButton* check_ = nullptr;
  QWidget* progressRow_ = nullptr;
  ActivityIndicator* progress_ = nullptr;
  QWidget* statusRow_ = nullptr;
  LiveText* status_ = nullptr;
  QWidget* availableSection_ = nullptr;
  LiveText* availableVersion_ = nullptr;
  LiveButton* update_ = nullptr;
};

}  // namespace pelmora
