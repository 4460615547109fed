#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>

namespace pelmora {

// Builds the camera scanner's sheet: `onScan` receives the text of the first QR
// code it reads, `localeCode` is the interface language ("nl", "en", ...).
// The caller shows the dialog window-modal over `parent` and owns it.
using CameraSheetFactory = std::function<QDialog*(std::function<void(const QString& payload)> onScan,
                                                  const QString& localeCode, QWidget* parent)>;

}  // namespace pelmora
