#include "PelmoraApp/Shell/WidgetMainWindowPresenter.h"

#include <QApplication>
#include <QWidget>

namespace pelmora {

void WidgetMainWindowPresenter::revealForApproval() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
    if ((*it)->objectName() != QLatin1String("pelmora-main")) continue;
    // Brought back whether minimised or closed, so the request is never left waiting unseen.
    reveal(*it);
    return;
  }
}

void WidgetMainWindowPresenter::reveal(QWidget* window) {
  if (window->isMinimized()) {
    window->showNormal();
  } else if (window->isHidden()) {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

}  // namespace pelmora
