#pragma once

#include <QWidget>

#include <functional>

namespace pelmora {

class ActivityIndicator;
class AppToggle;
class PaintedText;
class TextButton;
class UpdateManager;

// The updates section of the settings: the running version and build, the
// automatic-checks switch, the check button and, once a newer build is known,
// its version with the button that downloads, installs and restarts. It keeps
// no state of its own: it shows the manager's and follows it as it changes.
//
// This is the section's content, a top-aligned stack as wide as the page; the
// settings frame around it scrolls and pads it.
class UpdatesPage : public QWidget {
  Q_OBJECT

 public:
  // `back` returns to the settings overview.
  UpdatesPage(UpdateManager& updates, std::function<void()> back, QWidget* parent = nullptr);

  // ---- Parts, for tests ----
  TextButton* backButton() const { return back_; }
  AppToggle* automaticSwitch() const { return automatic_; }
  TextButton* checkButton() const { return check_; }
  ActivityIndicator* progressIndicator() const { return progress_; }
  // Hidden while the manager has no status.
  PaintedText* statusText() const { return status_; }
  // Hidden while no newer build is known.
  QWidget* availableSection() const { return availableSection_; }
  PaintedText* availableVersion() const { return availableVersion_; }
  TextButton* updateButton() const { return update_; }

 private:
  void sync();
  void retranslate();

  UpdateManager& updates_;
  std::function<void()> backAction_;

  TextButton* back_ = nullptr;
  PaintedText* title_ = nullptr;
  PaintedText* heading_ = nullptr;
  PaintedText* installedVersion_ = nullptr;
  AppToggle* automatic_ = nullptr;
  TextButton* check_ = nullptr;
  QWidget* progressRow_ = nullptr;
  ActivityIndicator* progress_ = nullptr;
  QWidget* statusRow_ = nullptr;
  PaintedText* status_ = nullptr;
  QWidget* availableSection_ = nullptr;
  PaintedText* availableVersion_ = nullptr;
  TextButton* update_ = nullptr;
  PaintedText* hint_ = nullptr;
};

}  // namespace pelmora
