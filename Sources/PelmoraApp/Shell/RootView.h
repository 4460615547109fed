#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "PelmoraApp/Shell/WindowMover.h"
#include "PelmoraApp/Shell/WindowState.h"
#include "VostrandCore/Accounts/OTPAccount.h"

namespace pelmora {

class AppModel;
class HeadingRow;
class MainWindowSheets;
class NoticeOverlay;
class PageArea;
class TopBar;
class WindowCanvas;

// The content of the main window: the window's state (WindowState) laid out as
// the top bar, the heading row and the pages, with the sheets over them, and
// the launch step (start the model, decide onboarding) that runs the first time
// it is shown.
//
// Pages plug in through Pages: each factory builds its page once, as a child
// of `parent`, and the view keeps it for its life (showing and hiding it).
// A page finds the state of its window with WindowState::of(page).
class RootView : public WindowState {
  Q_OBJECT

 public:

  struct Pages {
    // The codes section.
    std::function<QWidget*(AppModel& model, QWidget* parent)> codes;
    // The settings page: `close` returns to codes, `openAgent` opens the agents page.
    std::function<QWidget*(AppModel& model, std::function<void()> close, std::function<void()> openAgent,
                           QWidget* parent)>
        settings;
    // The agents page: `close` returns to settings.
    std::function<QWidget*(AppModel& model, std::function<void()> close, QWidget* parent)> agent;
    // The first-run page (it reads the number of accounts from the model).
    std::function<QWidget*(AppModel& model, std::function<void()> addAccount, std::function<void()> finish,
                           QWidget* parent)>
        onboarding;
    // The content of the account editor sheet: `existing` none adds an account;
    // the editor calls `dismiss` when it is done (saved or cancelled).
    std::function<QWidget*(AppModel& model, std::optional<vostrand::OTPAccount> existing,
                           std::function<void()> dismiss, QWidget* parent)>
        editor;
    // Starts the update manager's schedule; safe to call more than once.
    std::function<void()> startUpdates;
  };

  // The pages of this build: the real ones where they exist, placeholders elsewhere.
  static Pages defaultPages();

  explicit RootView(AppModel& model, QWidget* parent = nullptr, Pages pages = defaultPages());
  ~RootView() override;

  // The view that `widget` is part of, if any.
  static RootView* of(QWidget* widget);

  const Pages& pages() const { return pages_; }

  // ---- Launch and onboarding ----
  bool didResolveLaunch() const { return didResolveLaunch_; }
  bool showingOnboarding() const { return showingOnboarding_; }
  void finishOnboarding();

  // ---- Parts, for the window and for tests ----
  TopBar* topBar() const { return topBar_; }
  HeadingRow* headingRow() const { return headingRow_; }
  // The page of a section (built at construction).
  QWidget* page(Section section) const;
  QWidget* onboardingPage() const { return onboarding_; }
  NoticeOverlay* notice() const { return notice_; }
  MainWindowSheets* sheets() const { return sheets_; }
  WindowCanvas* canvas() const { return canvas_; }

 signals:
  void launchResolved();
  void onboardingChanged();

 protected:
  void sectionWillChange(Section from, Section to) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  // The strip under the hidden title bar moves the window also where the top
  // bar is not shown (onboarding).
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void resolveLaunch();
  // Shows onboarding for an empty vault that never completed it; marks it
  // completed when accounts exist.
  void decideOnboarding();
  void runLaunchAfterPaint();
  void updateContent();
  void layoutParts();
  void retranslate();
  void applyScheme();

  Pages pages_;

  bool didResolveLaunch_ = false;
  bool showingOnboarding_ = false;
  bool onboardingDecided_ = false;
  // Shown, and the launch step not yet run for this appearance.
  bool launchAfterPaint_ = false;
  static constexpr int kLaunchWithoutPaint = 1000;  // milliseconds

  WindowCanvas* canvas_ = nullptr;
  QWidget* working_ = nullptr;
  TopBar* topBar_ = nullptr;
  HeadingRow* headingRow_ = nullptr;
  PageArea* pageArea_ = nullptr;
  QWidget* codesPage_ = nullptr;
  QWidget* settingsPage_ = nullptr;
  QWidget* agentPage_ = nullptr;
  QPointer<QWidget> onboarding_;
  NoticeOverlay* notice_ = nullptr;
  MainWindowSheets* sheets_ = nullptr;
  WindowMover mover_;
};

}  // namespace pelmora
