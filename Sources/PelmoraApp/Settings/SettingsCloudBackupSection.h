#pragma once

#include <QWidget>

#include <functional>

namespace pelmora {

class AppModel;

// The cloud-backup section of the settings page, made anew each time the
// section is shown; `back` returns to the settings overview. For now it holds
// only its back button and title.
QWidget* makeCloudBackupSection(AppModel& model, std::function<void()> back, QWidget* parent);

}  // namespace pelmora
