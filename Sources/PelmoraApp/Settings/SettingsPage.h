#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PelmoraApp/Model/KeyLabel.h"
#include "PelmoraApp/Settings/LoginItem.h"
#include "VostrandCore/Foundation/UUID.h"

class QScrollArea;

namespace pelmora {

class AppModel;
class LabelDeleteConfirmation;
class LabelEditorSheet;
class LiveButton;
class UpdateManager;

// The settings section of the main window: an overview menu and five section
// pages (security, appearance and language, labels, cloud backup, updates),
// one at a time in a scroll view, with the donation link under the overview.
// It also presents the label editor and the label-delete confirmation over the
// window, and switches launch at login.
//
// The window keeps this page for its life; every time the window's section
// comes back to settings the page starts afresh (the overview, no sheet, no
// hover, no error), as if it were made anew. A section page, too, is made anew
// each time its section is shown.
class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  enum class SettingsSection { overview, security, appearance, labels, cloudBackup, updates };

  // A request for the label editor: none edits a new label. A fresh id for
  // every request, so that every request opens a new sheet.
  struct LabelEditorRequest {
    vostrand::UUID id = vostrand::UUID::random();
    std::optional<KeyLabel> label;
  };

  static constexpr int kHorizontalPadding = 24;
  static constexpr int kTopPadding = 16;
  static constexpr int kBottomPadding = 35;

  // `close` leaves settings for the codes, `openAgent` opens the agents
  // section. `loginItem` none: the entry at its standard place for the running
  // program. `updates` nullptr: UpdateManager::shared().
  SettingsPage(AppModel& model, std::function<void()> close, std::function<void()> openAgent,
               QWidget* parent = nullptr, std::optional<LoginItem> loginItem = std::nullopt,
               UpdateManager* updates = nullptr);
  ~SettingsPage() override;

  AppModel& model() const { return model_; }
  // The self-update service that the overview and the updates section show.
  UpdateManager& updates() const { return updates_; }

  // ---- Sections ----
  SettingsSection section() const { return section_; }
  // Whether the last section change went away from the overview.
  bool navigationForward() const { return navigationForward_; }
  // Shows another section (nothing happens for the one shown).
  void navigate(SettingsSection target);
  // The page of the section shown.
  QWidget* sectionPage() const { return current_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The donation link (present only under the overview).
  LiveButton* donationLink() const { return donation_; }
  QWidget* donationBar() const;

  // The title key of the overview row under the pointer.
  const std::optional<QString>& hoveredMenuRow() const { return hoveredMenuRow_; }
  void setHoveredMenuRow(std::optional<QString> titleKey);

  // ---- Presentations ----
  const std::optional<LabelEditorRequest>& editor() const { return editor_; }
  void setEditor(std::optional<LabelEditorRequest> request);
  const std::optional<KeyLabel>& deleteCandidate() const { return deleteCandidate_; }
  void setDeleteCandidate(std::optional<KeyLabel> label);
  LabelEditorSheet* editorSheet() const;
  LabelDeleteConfirmation* deleteConfirmation() const;

  // ---- Launch at login ----
  LoginItem::Status loginItemStatus() const { return loginItemStatus_; }
  // The switch is on for an entry that starts Pelmora.
  bool launchesAtLogin() const { return loginItemStatus_ == LoginItem::Status::enabled; }
  // The text under the switch after a failed change, in the current language.
  std::optional<QString> loginItemError() const;
  // Writes or removes the entry, then reads its status again.
  void setLaunchAtLogin(bool on);
  void readLoginItemStatus();

  // ---- What the overview shows ----
  // "Licht", "Donker" or "Systeem" for the stored appearance, translated.
  QString appearanceName() const;
  // The cloud backup's state as the overview's row names it (a string-table key).
  QString cloudStatusKey() const;
  // The feedback page in the interface language, with the version, build and system.
  QUrl feedbackURL() const;

 signals:
  void sectionChanged();
  void hoveredMenuRowChanged();
  void editorChanged();
  void deleteCandidateChanged();
  void loginItemChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class SectionHost;
  class DonationBar;

  QWidget* makeSection(SettingsSection section);
  void startAfresh();
  void layoutHost();
  void syncDonationEdge();
  void showDonation(bool shown);
  void syncEditor();
  void syncDelete();

  AppModel& model_;
  std::function<void()> close_;
  std::function<void()> openAgent_;
  LoginItem loginItem_;
  UpdateManager& updates_;

  SettingsSection section_ = SettingsSection::overview;
  bool navigationForward_ = true;
  std::optional<QString> hoveredMenuRow_;
  std::optional<LabelEditorRequest> editor_;
  std::optional<KeyLabel> deleteCandidate_;
  LoginItem::Status loginItemStatus_ = LoginItem::Status::notRegistered;
  std::optional<QString> loginItemError_;
  // Left by the section change of the window: start afresh on the next show.
  bool startAfreshOnShow_ = false;

  QScrollArea* scroll_ = nullptr;
  SectionHost* host_ = nullptr;
  QPointer<QWidget> current_;
  DonationBar* donationBar_ = nullptr;
  LiveButton* donation_ = nullptr;
  QPointer<LabelEditorSheet> editorSheet_;
  QPointer<LabelDeleteConfirmation> deleteConfirmation_;
};

}  // namespace pelmora
