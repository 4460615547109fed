#include "PelmoraApp/Model/MainWindowPresenter.h"

#include <QApplication>
#include <QWidget>

namespace pelmora {

void WidgetMainWindowPresenter::revealForApproval() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
    QWidget* window = *it;
    if (window->objectName() != QLatin1String("pelmora-main")) continue;
    // Closing the main window only hides it; an approval brings it back, as it
    // does a minimised one, so the request is never left waiting unseen.
    if (window->isMinimized()) {
      window->showNormal();
    } else if (window->isHidden()) {
      window->show();
    }
    window->raise();
    window->activateWindow();
    return;
  }
}

}  // namespace pelmora
