#pragma once

#include <QList>
#include <QPointer>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Model/KeyLabel.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

class CodeOptionsMenu;
class SettingsPage;

// One label in the labels section: its colour, its name and how many accounts
// carry it (a click edits it), and its options menu (edit, delete).
class LabelRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDotSize = 11;
  static constexpr int kMenuSize = 26;

  LabelRow(SettingsPage& page, KeyLabel label, QWidget* parent = nullptr);

  const KeyLabel& label() const { return label_; }
  // The number of accounts the label is assigned to.
  long long assignmentCount() const;
  // The name and count, a button across the row.
  AppPlainButton* editButton() const { return edit_; }
  AppPlainButton* optionsButton() const { return options_; }
  CodeOptionsMenu* optionsMenu() const { return menu_; }
  // Opens the options menu ("Bewerk label", "Verwijder label").
  void openOptions();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsPage& page_;
  KeyLabel label_;
  AppPlainButton* edit_;
  AppPlainButton* options_;
  CodeOptionsMenu* menu_;
};

// The labels section: every label with its colour and number of accounts, a
// new label, and per label editing and deleting (after a confirmation).
class LabelsSettings : public SettingsColumn {
  Q_OBJECT

 public:
  LabelsSettings(SettingsPage& page, QWidget* parent = nullptr);

  LiveButton* newLabelButton() const { return newLabel_; }
  // The rows, in the order of the model's labels.
  QList<LabelRow*> rows() const;
  // The text shown while there are no labels.
  LiveText* emptyText() const { return emptyText_; }

 private:
  void relist();

  SettingsPage& page_;
  LiveButton* newLabel_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* empty_ = nullptr;
  LiveText* emptyText_ = nullptr;
  QList<QPointer<LabelRow>> rows_;
};

}  // namespace pelmora
