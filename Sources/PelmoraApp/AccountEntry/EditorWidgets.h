#pragma once

#include <QEasingCurve>
#include <QPointF>
#include <QPointer>
#include <QScrollBar>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/PaintedText.h"

class QGraphicsOpacityEffect;
class QVBoxLayout;

// The small pieces the account editor's sections are built from.
namespace pelmora {

// Runs `apply` from `from` to `to` over `ms` along `curve` (and once with `to`
// at the end); with Reduce Motion `apply(to)` runs at once. The animation
// belongs to `owner`.
QVariantAnimation* animateEditor(QObject* owner, int ms, QEasingCurve curve, double from, double to,
                                 std::function<void(double)> apply);

// Lets a text wrap onto as many lines as its width needs, and lets layouts
// give it that height (a wrapped PaintedText is otherwise held to one line).
void wrapLines(PaintedText* text);

// The application's text field as the editor uses it: Return (or Enter)
// emits submitted() and goes no further, so it never reaches the dialog
// around the field.
class EditorLineEdit : public AppTextField {
  Q_OBJECT

 public:
  using AppTextField::AppTextField;

 signals:
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A small rounded box around one text field, drawn like the selects' fields
// (the period beside them).
class FieldBox : public QWidget {
 public:
  static constexpr int kHeight = 29;
  static constexpr int kRadius = 7;
  static constexpr int kPadding = 10;
  static constexpr double kFillOpacity = 0.38;  // of the hairline colour

  FieldBox(QWidget* field, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A caption in small capitals over its content, with a hairline under both.
class EditorField : public QWidget {
 public:
  EditorField(QWidget* content, QWidget* parent = nullptr);
  void setCaption(const QString& caption) { caption_->setText(caption); }

 private:
  PaintedText* caption_;
};

// A text button that is drawn faded while it cannot be used.
class EditorTextButton : public TextButton {
 public:
  EditorTextButton(QFont font, TextColor color, QWidget* parent = nullptr);

 protected:
  void paintControl(QPainter& painter) override;
};

// A thin vertical scroll bar: only its handle is drawn, a capsule in the
// muted colour; it takes clicks and drags as any scroll bar does.
class SlimScrollBar : public QScrollBar {
 public:
  static constexpr int kWidth = 10;
  static constexpr double kHandleWidth = 5;

  explicit SlimScrollBar(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Holds one widget and lets it come into view moved by an offset while it
// fades in. The holder's size is the widget's; the movement is drawn only.
class TransitionHolder : public QWidget {
 public:
  TransitionHolder(QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  // Moves the content in from `offset` to its place while it fades in.
  void play(QPointF offset, int ms, QEasingCurve curve);
  bool isPlaying() const { return animation_ != nullptr; }

 private:
  void apply(double progress);

  QWidget* content_;
  QPointF offset_;
  QPointer<QVariantAnimation> animation_;
  QPointer<QGraphicsOpacityEffect> effect_;
};

// One of the two large QR source buttons: a symbol over a title in a rounded
// outline, tinted while the pointer is over it.
class QRSourceButton : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr double kRadius = 12;
  static constexpr double kPadding = 15;
  static constexpr double kSpacing = 13;
  static constexpr double kSymbolSize = 19;
  static constexpr double kHoverOpacity = 0.055;
  static constexpr double kMinimumTitleScale = 0.8;

  // `titleKey` is a string-table key; it also names the button in hover().
  QRSourceButton(QString titleKey, QString symbol, QWidget* parent = nullptr);
  const QString& titleKey() const { return titleKey_; }
  // The title in the interface language.
  QString title() const;
  // The tint: on while the editor says the pointer is over this button.
  void setHighlighted(bool highlighted);
  bool highlighted() const { return highlighted_; }
  double highlightLevel() const { return level_; }
  // The title's font after shrinking it to fit (never below 80 per cent).
  QFont titleFont() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString accessibleLabel() const override { return title(); }

 signals:
  // The pointer entered (true) or left (false).
  void hovered(bool inside);

 protected:
  void paintControl(QPainter& painter) override;
  QPainterPath hitShape() const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString titleKey_;
  QString symbol_;
  bool highlighted_ = false;
  double level_ = 0;
  QPointer<QVariantAnimation> animation_;
};

// The "Extra opties" row: a chevron that turns down while open, the title,
// and the rest of the row, all of it clickable.
class DisclosureButton : public AppPlainButton {
 public:
  explicit DisclosureButton(QWidget* parent = nullptr);
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  double angle() const { return angle_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString accessibleValue() const override;

 protected:
  void paintControl(QPainter& painter) override;

 private:
  bool open_ = false;
  double angle_ = 0;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace pelmora
