/*
 * Builds the main window around the root view. When the window draws its own title bar, it also
 * turns off the native frame and adds the window buttons and resize grips. resizeEvent keeps the
 * root view filling the window and pins the buttons over the top bar, and changeEvent retranslates
 * or repaints those buttons. A window-wide quit shortcut ends the application.
 */
#include "PelmoraApp/Shell/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>

#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/TopBar.h"
#include "PelmoraApp/Shell/WindowCanvas.h"
#include "PelmoraApp/Shell/WindowChrome.h"
#include "PelmoraApp/Shell/WindowMover.h"

namespace pelmora {

MainWindow::MainWindow(AppModel& model, RootView::Pages pages, std::optional<bool> ownTitleBar, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  // An explicit choice wins; otherwise the window draws its own title bar unless native
  // decorations are preferred.
  const bool own = ownTitleBar.value_or(!WindowChrome::prefersNativeDecorations());
  if (own) setWindowFlag(Qt::FramelessWindowHint, true);
  setObjectName(QString::fromLatin1(WindowCanvas::kIdentifier));
  setWindowTitle(QStringLiteral("Pelmora"));
  // The window object survives being closed, so reveal can show the same window again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  Theme::shared().attachWindow(this);

  root_ = new RootView(model, this, std::move(pages));
  if (own) {
    buttons_ = new WindowButtons(this);
    grips_ = new ResizeGrips(this);
  }
  resize(kDefaultSize);

  // The standard quit command: the application ends only when asked.
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  quit->setContext(Qt::WindowShortcut);
  connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit);
}

bool MainWindow::drawsOwnTitleBar() const { return WindowMover::drawsOwnTitleBar(this); }

void MainWindow::reveal() {
  // A minimised window is restored with showNormal, because show alone would leave it minimised.
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  root_->setGeometry(rect());
  if (buttons_) {
    buttons_->setGeometry(int(TopBar::kPadding), 0, WindowButtons::kWidth, TopBar::kHeight);
    // Raised again after every resize, so the buttons stay above the root view.
    buttons_->raise();
  }
  if (grips_) grips_->update();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && buttons_) buttons_->retranslate();
  // Repainted on activation changes, since the buttons' look follows whether the window is active.
  if (event->type() == QEvent::ActivationChange && buttons_) buttons_->update();
}

}  // namespace pelmora
