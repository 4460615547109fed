#pragma once

namespace pelmora {

// Brings the main window forward when an agent approval needs the user. The
// model owns this interface; the shell implements it over its windows.
class MainWindowPresenter {
 public:
  virtual ~MainWindowPresenter() = default;
  // Raises and activates the main window (object name "pelmora-main"), bringing
  // it back when minimised or closed; does nothing when there is no such window.
  virtual void revealForApproval() = 0;
};

}  // namespace pelmora
