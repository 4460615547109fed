#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "PelmoraApp/AccountSorting.h"
#include "PelmoraApp/WindowChrome.h"
#include "VostrandCore/OTPAccount.h"
#include "VostrandCore/UUID.h"

namespace pelmora {

class AppModel;
class HeadingRow;
class MainWindowSheets;
class NoticeOverlay;
class PageArea;
class TopBar;
class WindowCanvas;

// The main window's three sections, in the order that gives page changes
// their direction.
enum class Section { codes, settings, agent };

// "Codes", "Instellingen", "Agent".
QString sectionRawValue(Section section);
std::optional<Section> sectionFromRawValue(const QString& raw);

// A request to open the account editor: none adds an account, an account edits it.
struct EditorRequest {
  vostrand::UUID id = vostrand::UUID::random();
  std::optional<vostrand::OTPAccount> account;
};

// The content of the main window. It owns all state of the window: which
// section shows, the search text, the open sort menu, the account editor and
// delete requests, and the launch step (start the model, decide onboarding)
// that runs the first time it is shown. The top bar, the heading row, the
// pages and the sheets read and change that state through this class.
//
// Pages plug in through Pages: each factory builds its page once, as a child
// of `parent`, and the view keeps it for its life (showing and hiding it).
// A page finds the view it lives in with RootView::of(page).
class RootView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTopBarHeight = 52;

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

  AppModel& model() const { return model_; }
  const Pages& pages() const { return pages_; }

  // ---- Sections ----
  Section selection() const { return selection_; }
  // Whether the last section change went forward (codes → settings → agent).
  bool navigationForward() const { return navigationForward_; }
  // The only way the section changes; nothing happens for the section shown.
  void showSection(Section target);

  // ---- Top bar state ----
  const QString& search() const { return search_; }
  void setSearch(const QString& text);
  // The stored "code-sort-mode" text and the mode it means (unknown: manual).
  QString sortModeRawValue() const;
  AccountSortMode sortMode() const;
  // Stores the mode (animated re-sort unless Reduce Motion is on).
  void setSortMode(AccountSortMode mode);
  bool showingSortOptions() const { return showingSortOptions_; }
  void setShowingSortOptions(bool showing);
  // The add button and Ctrl+N: to the codes section, then the editor for a new account.
  void requestNewAccount();

  // ---- What the codes page lists ----
  // The model's accounts that pass the search, in the stored sort mode and the
  // interface language; computed afresh on every call.
  std::vector<vostrand::OTPAccount> filtered() const;

  // ---- Requests presented by the sheets ----
  const std::optional<EditorRequest>& editor() const { return editor_; }
  void setEditor(std::optional<EditorRequest> request);
  // Opens the editor for this account.
  void editAccount(const vostrand::OTPAccount& account);
  const std::optional<vostrand::OTPAccount>& deleteCandidate() const { return deleteCandidate_; }
  void setDeleteCandidate(std::optional<vostrand::OTPAccount> account);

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
  void selectionChanged();
  void searchChanged();
  void sortModeChanged();
  void showingSortOptionsChanged();
  void editorChanged();
  void deleteCandidateChanged();
  // The filtered list may have changed (search, sort mode, language, accounts,
  // labels, the time when a search looks at code digits).
  void filteredChanged();
  void launchResolved();
  void onboardingChanged();

 protected:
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
  void updateContent();
  void layoutParts();
  void retranslate();
  void applyScheme();
  void emitFilteredChanged();

  AppModel& model_;
  Pages pages_;

  Section selection_ = Section::codes;
  std::optional<EditorRequest> editor_;
  std::optional<vostrand::OTPAccount> deleteCandidate_;
  QString search_;
  bool showingSortOptions_ = false;
  bool navigationForward_ = true;
  bool didResolveLaunch_ = false;
  bool showingOnboarding_ = false;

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
