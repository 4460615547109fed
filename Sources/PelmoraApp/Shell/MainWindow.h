#pragma once

#include <QWidget>

#include <optional>

#include "PelmoraApp/Shell/RootView.h"

namespace pelmora {

class AppModel;
class ResizeGrips;
class WindowButtons;

// The application's main window: the root view in a window with a hidden
// title bar (its own buttons and drag area over the top bar), or with the
// window manager's decorations where the manager needs them. Closing it only
// hides it; the application keeps running.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // The first size when nothing better is known.
  static constexpr QSize kDefaultSize{540, 700};

  // `ownTitleBar` none: decided by the window system (WindowChrome).
  explicit MainWindow(AppModel& model, RootView::Pages pages = RootView::defaultPages(),
                      std::optional<bool> ownTitleBar = std::nullopt, QWidget* parent = nullptr);

  RootView* rootView() const { return root_; }
  // The close, minimise and zoom buttons; null with the manager's decorations.
  WindowButtons* windowButtons() const { return buttons_; }
  bool drawsOwnTitleBar() const;

  // Shows the window (again), raised and active.
  void reveal();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  RootView* root_;
  WindowButtons* buttons_ = nullptr;
  ResizeGrips* grips_ = nullptr;
};

}  // namespace pelmora
