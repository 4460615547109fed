#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "PelmoraApp/Model/KeyLabel.h"
#include "PelmoraApp/Model/LabelColor.h"

class QColorDialog;
class QLineEdit;
class QVBoxLayout;

namespace pelmora {

class AppModel;
class AppPlainButton;
class LiveText;
class TextButton;

// The content of the label sheet: a new label's, or one label's, name and
// colour (one of the eight palette colours or a colour of the user's own,
// typed as six hexadecimal digits or picked in the colour dialog). Saving goes
// through the model, which stores the name trimmed; the sheet stays open when
// the model refuses.
class LabelEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  static constexpr int kMargin = 28;
  // The custom colour offered before the user has one.
  static constexpr char kDefaultCustomHex[] = "#E99563";

  LabelEditor(AppModel& model, std::optional<KeyLabel> existing, QWidget* parent = nullptr);
  ~LabelEditor() override;

  const std::optional<KeyLabel>& existing() const { return existing_; }

  // ---- State ----
  QString name() const;
  const LabelColor& color() const { return color_; }
  // The last accepted custom colour, always #RRGGBB.
  const QString& customHex() const { return customHex_; }
  QString customHexInput() const;
  bool showingCustomControls() const { return showingCustomControls_; }
  // Another label has the entered name (trimmed, ignoring case).
  bool duplicateName() const;
  // Whether the hexadecimal field's text is a colour.
  bool hexInputAccepted() const;
  bool canSave() const;

  // ---- Actions ----
  // A palette colour, or none for the custom swatch.
  void choose(std::optional<LabelColor> paletteColor);
  // Stores the label when allowed; closes the sheet when the model took it.
  void save();
  // Closes the sheet, storing nothing.
  void cancel();
  // A colour chosen in the colour dialog (one without an sRGB form is ignored).
  void pickColor(const QColor& color);
  // Opens the colour dialog on the current custom colour.
  void openColorPanel();

  // ---- Parts, for the sheet and for tests ----
  LiveText* titleText() const { return title_; }
  QLineEdit* nameField() const { return nameField_; }
  LiveText* duplicateMessage() const { return duplicateMessage_; }
  // The eight palette swatches in palette order, then the custom swatch.
  const QList<AppPlainButton*>& swatches() const { return swatches_; }
  QWidget* customRow() const { return customRow_; }
  AppPlainButton* colorWell() const { return colorWell_; }
  QLineEdit* hexField() const { return hexField_; }
  LiveText* hexMessage() const { return hexMessage_; }
  TextButton* cancelButton() const { return cancelButton_; }
  TextButton* saveButton() const { return saveButton_; }
  QColorDialog* colorPanel() const;
  // 0 … 1 while the content fades in when shown.
  double contentVisibility() const { return contentVisibility_; }

 signals:
  // Saved or cancelled: the sheet closes.
  void dismissed();
  // The selection, the custom colour or the name changed.
  void stateChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Swatch;
  class ColorWell;
  class SaveButton;

  void hexEdited(const QString& text);
  void refresh();
  void closeColorPanel();
  void setContentVisibility(double amount);

  AppModel& model_;
  std::optional<KeyLabel> existing_;
  LabelColor color_;
  QString customHex_;
  bool showingCustomControls_ = false;
  double contentVisibility_ = 0;
  bool appeared_ = false;

  QVBoxLayout* frame_ = nullptr;
  QWidget* content_ = nullptr;
  LiveText* title_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QWidget* duplicateBox_ = nullptr;
  LiveText* duplicateMessage_ = nullptr;
  QList<AppPlainButton*> swatches_;
  QWidget* customRow_ = nullptr;
  LiveText* customTitle_ = nullptr;
  AppPlainButton* colorWell_ = nullptr;
  QLineEdit* hexField_ = nullptr;
  QWidget* hexMessageBox_ = nullptr;
  LiveText* hexMessage_ = nullptr;
  TextButton* cancelButton_ = nullptr;
  TextButton* saveButton_ = nullptr;
  QPointer<QColorDialog> colorPanel_;
};

}  // namespace pelmora
