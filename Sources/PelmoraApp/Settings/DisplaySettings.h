#pragma once

#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

class AppSegmentedControl;
class AppSelect;
class SettingsPage;

// The appearance and language section: the colour scheme (follow the desktop,
// light, dark) and the interface language. Both are stored at once and every
// window follows them; nothing needs a restart.
class DisplaySettings : public SettingsColumn {
  Q_OBJECT

 public:
  DisplaySettings(SettingsPage& page, QWidget* parent = nullptr);

  AppSegmentedControl* appearanceControl() const { return appearance_; }
  AppSelect* languageSelect() const { return language_; }

 private:
  AppSegmentedControl* appearance_ = nullptr;
  AppSelect* language_ = nullptr;
};

}  // namespace pelmora
