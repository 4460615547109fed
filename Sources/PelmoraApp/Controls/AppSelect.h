#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

#include "PelmoraApp/Controls/AppBinding.h"
#include "PelmoraApp/Controls/AppPlainButton.h"

namespace pelmora {

class PopupPanel;

// One choice of the select and the segmented control. Its identity is its
// value: the values within one list must be distinct.
struct AppSelectOption {
  QVariant value;
  QString title;          // a string-table key when `localized`, else shown as it is
  bool localized = true;  // false for names the user typed (label names)

  // L10n::tr(title) when localized, else the title unchanged.
  QString displayTitle() const;
};

// The application's drop-down choice: a rounded field with the current
// choice's title and an up-and-down chevron, optionally after a caption.
// A click opens the list of all choices below it (the current one in the
// accent with a check mark); a click on a row writes its value into the
// binding and then closes the list. Disabled, the field is drawn at opacity
// 0.45 (the caption is not dimmed) and does not open.
class AppSelect : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kFieldFixedWidth = 190;     // with the caption
  static constexpr double kFieldMinWidthLabelled = 135;
  static constexpr double kFieldMinHeight = 29;
  static constexpr double kFieldRadius = 7;
  static constexpr double kHorizontalPadding = 10;
  static constexpr double kContentSpacing = 9;
  static constexpr double kCaptionSpacing = 10;
  static constexpr double kCaptionMinSpace = 8;
  static constexpr double kFieldFillOpacity = 0.38;  // of the hairline colour
  static constexpr double kChevronSize = 9;
  static constexpr double kListMinWidth = 175;
  static constexpr double kRowMinHeight = 30;
  static constexpr double kRowRadius = 6;
  static constexpr double kRowMinSpace = 8;
  static constexpr double kCheckSize = 10;
  static constexpr double kRowHoverOpacity = 0.09;  // of the accent
  static constexpr double kDisabledOpacity = 0.45;

  // `title` is a string-table key: the caption and the field's accessible name.
  AppSelect(Binding<QVariant> selection, const QString& title, QList<AppSelectOption> options, bool showsLabel,
            QWidget* parent = nullptr);
  ~AppSelect() override;

  QString title() const { return title_; }
  const QList<AppSelectOption>& options() const { return options_; }
  void setOptions(QList<AppSelectOption> options);
  bool showsLabel() const { return showsLabel_; }

  QVariant selection() const { return selection_.get ? selection_.get() : QVariant(); }
  // The display title of the first option whose value is the selection, else "—".
  QString selectedTitle() const;

  // Whether the list is shown; setting it opens or closes the list.
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // The value of the row under the pointer, if any (kept after the list closes).
  std::optional<QVariant> hoveredOption() const { return hovered_; }

  // The field button, and the list panel while it is shown.
  AppPlainButton* field() const;
  PopupPanel* list() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void expandedChanged(bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Field;
  class Row;
  friend class Field;
  friend class Row;

  void choose(const QVariant& value);
  void setHovered(std::optional<QVariant> value);
  void layoutField();
  QString captionText() const;

  Binding<QVariant> selection_;
  QString title_;
  QList<AppSelectOption> options_;
  bool showsLabel_;
  bool expanded_ = false;
  std::optional<QVariant> hovered_;
  Field* field_;
  QPointer<PopupPanel> list_;
};

}  // namespace pelmora
