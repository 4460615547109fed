#pragma once

#include <QWidget>

namespace pelmora {

class AccountEditor;
class AppSelect;
class DisclosureButton;
class EditorField;
class EditorLineEdit;
class EditorTextButton;
class PaintedText;
class TransitionHolder;

// The editor's manual mode: service, account and key (masked; shown on request
// while adding), the warning under a key that does not decode, the extra
// options (algorithm, digits, period) and, while editing, the way to a link.
class ManualSection : public QWidget {
 public:
  static constexpr int kSpacing = 22;
  static constexpr int kKeyRowSpacing = 10;
  static constexpr int kExtraSpacing = 12;
  static constexpr int kPeriodFieldWidth = 95;
  static constexpr int kExtraShift = 5;
  static constexpr int kDisclosureMs = 200;

  explicit ManualSection(AccountEditor& editor, QWidget* parent = nullptr);

  // Shows the editor's state.
  void sync();

  EditorLineEdit* issuerField() const { return issuer_; }
  EditorLineEdit* nameField() const { return name_; }
  EditorLineEdit* secretField() const { return secret_; }
  // Present only while adding.
  EditorTextButton* revealButton() const { return reveal_; }
  const PaintedText* keyWarning() const { return warning_; }
  DisclosureButton* extraOptionsButton() const { return disclosure_; }
  // The extra options block; hidden while closed.
  QWidget* extraOptions() const { return extra_; }
  AppSelect* algorithmSelect() const { return algorithm_; }
  AppSelect* digitsSelect() const { return digits_; }
  EditorLineEdit* periodField() const { return period_; }
  // Present only while editing.
  EditorTextButton* linkButton() const { return link_; }

 private:
  void showPeriod();

  AccountEditor& editor_;
  EditorField* issuerBox_;
  EditorField* nameBox_;
  EditorField* secretBox_;
  EditorLineEdit* issuer_;
  EditorLineEdit* name_;
  EditorLineEdit* secret_;
  EditorTextButton* reveal_;
  PaintedText* warning_;
  DisclosureButton* disclosure_;
  TransitionHolder* extraHolder_;
  QWidget* extra_;
  AppSelect* algorithm_;
  AppSelect* digits_;
  PaintedText* periodCaption_;
  EditorLineEdit* period_;
  EditorTextButton* link_;
  bool extraShown_ = false;
};

}  // namespace pelmora
