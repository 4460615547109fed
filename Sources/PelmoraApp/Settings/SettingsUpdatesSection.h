#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace pelmora {

// The updates section of the settings page, made anew each time the section
// is shown; `back` returns to the settings overview. For now it holds only its
// back button and title.
QWidget* makeUpdatesSection(std::function<void()> back, QWidget* parent);

// What the rest of the settings shows of the self-update.
namespace SettingsUpdates {

// The detail of the overview's "Updates" row (the available update, or the
// running version and build); empty while no update service exists.
QString rowDetail();
// Calls `changed` whenever rowDetail() may have changed, for as long as `context` lives.
void observe(QObject* context, std::function<void()> changed);
// The running version and build, as the feedback address carries them.
QString version();
std::int64_t build();

}  // namespace SettingsUpdates

}  // namespace pelmora
