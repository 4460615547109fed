#pragma once

namespace pelmora {

// Brings the main window forward when an agent approval needs the user.
class MainWindowPresenter {
 public:
  virtual ~MainWindowPresenter() = default;
  // Raises and activates the main window (object name "pelmora-main"), bringing
  // it back when minimised or closed; does nothing when there is no such window.
  virtual void revealForApproval() = 0;
};

// Looks among the application's top-level widgets, last to first.
class WidgetMainWindowPresenter final : public MainWindowPresenter {
 public:
  void revealForApproval() override;
};

}  // namespace pelmora
