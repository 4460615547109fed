/*
 * Builds a placeholder updates section that holds only the back header and its title. It also
 * gives the rest of the settings an empty row detail, an observer that does nothing, and the
 * version and build compiled in through PELMORA_VERSION and PELMORA_BUILD_NUMBER.
 */
#include "PelmoraApp/Settings/SettingsUpdatesSection.h"

#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

namespace {

class UpdatesSection : public SettingsColumn {
 public:
  UpdatesSection(std::function<void()> back, QWidget* parent) : SettingsColumn(parent) {
    addHeader(L10n::key("← Instellingen"), std::move(back), L10n::key("Updates."), 26);
  }
};

}  // namespace

QWidget* makeUpdatesSection(std::function<void()> back, QWidget* parent) {
  return new UpdatesSection(std::move(back), parent);
}

namespace SettingsUpdates {

QString rowDetail() { return {}; }

void observe(QObject*, std::function<void()>) {}

QString version() { return QStringLiteral(PELMORA_VERSION); }

// The build macro is read as a string and parsed; toLongLong yields 0 if that string is not a
// whole number.
std::int64_t build() { return QStringLiteral(PELMORA_BUILD_NUMBER).toLongLong(); }

}  // namespace SettingsUpdates

}  // namespace pelmora
