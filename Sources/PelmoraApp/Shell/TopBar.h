#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Shell/WindowMover.h"

class QLineEdit;
class QVariantAnimation;

namespace pelmora {

class WindowState;

// One of the top bar's three round buttons: a symbol in a 28 × 28 circle with
// a hairline ring, filled with the hairline colour while hovered (or while
// `filled` says so).
class CircleButton : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 28;

  CircleButton(const QString& symbol, double symbolSize, QWidget* parent = nullptr);

  QString symbol() const { return symbol_; }
  // The symbol's colour; none: the primary text colour.
  void setSymbolColor(std::function<QColor()> color);
  // Keeps the circle filled while this returns true, hovered or not.
  void setFilledWhile(std::function<bool()> condition);
  void setAccessibleValue(const QString& value) { value_ = value; }

  bool isHovered() const { return hovered_; }
  // Whether the circle is filled now (hover or the condition).
  bool isFilled() const;
  void refresh();

  QSize sizeHint() const override { return QSize(kSize, kSize); }
  QString accessibleValue() const override { return value_; }

 protected:
  QPainterPath hitShape() const override;
  void paintControl(QPainter& painter) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovered(bool hovered);

  QString symbol_;
  double symbolSize_;
  std::function<QColor()> symbolColor_;
  std::function<bool()> filledWhile_;
  QString value_;
  bool hovered_ = false;
  double fill_ = 0;  // 0 clear … 1 hairline
  QPointer<QVariantAnimation> fillAnimation_;
};

// The search field: magnifying glass, the text, and a clear button while there
// is text, in a capsule outline.
class SearchField : public QWidget {
  Q_OBJECT

 public:
  explicit SearchField(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  QLineEdit* editor() const { return editor_; }
  AppPlainButton* clearButton() const { return clear_; }
  void retranslate();

 signals:
  void textEdited(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();

  QWidget* icon_;
  QLineEdit* editor_;
  AppPlainButton* clear_;
};

// The strip across the top of the main window: room for the window's own
// buttons, the add button, the search field, the sort button with its menu,
// and the settings button (also the way back to the codes). Its empty parts
// move the window where the window draws its own title bar.
class TopBar : public QWidget {
  Q_OBJECT

 public:
  // The horizontal layout for a bar `width` wide (fractional, as designed).
  struct Geometry {
    double windowButtonsX, add, searchX, searchWidth, sort, gap, settings;
    double leadingSpace, trailingSpace;  // the two flexible spaces
  };
  static constexpr int kHeight = 52;
  static constexpr double kPadding = 16;
  static constexpr double kWindowButtonsWidth = 80;
  static constexpr double kButton = 28;
  static constexpr double kGap = 12;
  static constexpr double kFixed = 208;
  static Geometry geometry(double width);

  static constexpr int kSortMenuWidth = 182;

  explicit TopBar(WindowState& root, QWidget* parent = nullptr);

  CircleButton* addButton() const { return add_; }
  SearchField* searchField() const { return search_; }
  CircleButton* sortButton() const { return sort_; }
  CircleButton* settingsButton() const { return settings_; }
  // The open sort menu, if any.
  PopupPanel* sortMenu() const { return menu_; }

  void retranslate();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void syncWithRoot();
  void layoutChildren();
  void openSortMenu();

  WindowState& root_;
  CircleButton* add_;
  SearchField* search_;
  CircleButton* sort_;
  CircleButton* settings_;
  QPointer<PopupPanel> menu_;
  // Where the search field is heading (shown on the codes section) and the
  // fade taking it there, so that a quick way back reverses the fade.
  bool searchShown_ = true;
  QPointer<QVariantAnimation> searchFade_;
  WindowMover mover_;
};

}  // namespace pelmora
