#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "PelmoraApp/Codes/AccountSorting.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

class AppModel;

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

// What the main window shows: which section, the search text, the open sort
// menu, the account editor and delete requests. The top bar, the heading row,
// the pages and the sheets read and change the window through this class; the
// root view that lays them out derives from it, so none of them needs the view
// itself. It is a widget so that a page finds the state of its window with
// WindowState::of(page).
class WindowState : public QWidget {
  Q_OBJECT

 public:
  explicit WindowState(AppModel& model, QWidget* parent = nullptr);

  // The state of the window that `widget` is part of, if any.
  static WindowState* of(QWidget* widget);

  AppModel& model() const { return model_; }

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

 protected:
  // Runs when the section changes, before anyone hears of it: the view moves
  // its pages here.
  virtual void sectionWillChange(Section from, Section to);
  void emitFilteredChanged();

 private:
  AppModel& model_;
  Section selection_ = Section::codes;
  std::optional<EditorRequest> editor_;
  std::optional<vostrand::OTPAccount> deleteCandidate_;
  QString search_;
  bool showingSortOptions_ = false;
  bool navigationForward_ = true;
};

}  // namespace pelmora
