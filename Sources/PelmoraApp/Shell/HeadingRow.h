#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "PelmoraApp/Look/Style.h"

class QVariantAnimation;

namespace pelmora {

class WindowState;

// The row under the top bar: the wordmark "pelmora" with an orange full stop
// and, on the codes section, the number of codes listed. Large on the codes
// section, small elsewhere; the change rides on the section animation.
class HeadingRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHorizontalPadding = 24;
  static constexpr int kCodesFontSize = 23;
  static constexpr int kOtherFontSize = 13;
  static constexpr int kCodesTopPadding = 26;
  static constexpr int kOtherTopPadding = 16;

  explicit HeadingRow(WindowState& root, QWidget* parent = nullptr);

  // The count text shown now (empty away from the codes section).
  QString countText() const;
  // What accessibility reads for the whole row.
  QString accessibilityLabel() const;
  // 1 on the codes section, 0 elsewhere; between the two while the section changes.
  double codesAmount() const { return codesAmount_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void heightChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  void setCodesAmount(double amount);
  int fontSize() const;
  int topPadding() const;

  WindowState& root_;
  double codesAmount_ = 1;
  QPointer<QVariantAnimation> animation_;
};

// The transient notice in the window's bottom-right corner: the model's
// already localised text in accent orange, fading in and out.
class NoticeOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = Style::kNoticePadding;

  explicit NoticeOverlay(QWidget* parent = nullptr);

  // None hides the notice.
  void setText(const std::optional<QString>& text);
  QString text() const { return text_; }
  double opacity() const { return opacity_; }
  // Takes its place in the bottom-right corner of the parent.
  void place();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  double opacity_ = 0;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace pelmora
