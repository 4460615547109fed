#pragma once

#include "PelmoraApp/Model/MainWindowPresenter.h"

class QWidget;

namespace pelmora {

// Looks among the application's top-level widgets, last to first, for the main
// window.
class WidgetMainWindowPresenter final : public MainWindowPresenter {
 public:
  void revealForApproval() override;

  // Brings a window back and forward: shown again when it was closed (closing
  // the main window only hides it) or minimised, raised and activated.
  static void reveal(QWidget* window);
};

}  // namespace pelmora
