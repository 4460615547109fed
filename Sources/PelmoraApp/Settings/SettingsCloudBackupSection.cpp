/*
 * Builds the cloud-backup section as a SettingsColumn that holds only the back button and the
 * title; makeCloudBackupSection ignores the model and gives the new widget to `parent`.
 */
#include "PelmoraApp/Settings/SettingsCloudBackupSection.h"

#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

namespace {

class CloudBackupSection : public SettingsColumn {
 public:
  CloudBackupSection(std::function<void()> back, QWidget* parent) : SettingsColumn(parent) {
    addHeader(L10n::key("← Instellingen"), std::move(back), L10n::key("Cloudbackup."), 12);
  }
};

}  // namespace

QWidget* makeCloudBackupSection(AppModel&, std::function<void()> back, QWidget* parent) {
  return new CloudBackupSection(std::move(back), parent);
}

}  // namespace pelmora
