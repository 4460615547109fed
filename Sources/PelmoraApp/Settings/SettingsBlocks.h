#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Controls/PaintedText.h"

namespace pelmora {

class SettingsPage;

// The building blocks every section page of the settings is made of. Keys are
// string-table keys, each written at the call inside L10n::key so that the
// check of the string tables finds it.
namespace SettingsBlocks {

// The system font, monospaced, at `pixelSize` (a point is a logical pixel).
QFont mono(int pixelSize, QFont::Weight weight = QFont::Normal);

// A plain button with a small title, in the accent unless said otherwise ("Nieuw label ↗").
LiveButton* action(const char* key, std::function<void()> action, QWidget* parent,
                   TextColor color = TextColor::accent);
// "← Codes", "← Instellingen": the action at the top of a page.
LiveButton* backButton(const char* key, std::function<void()> action, QWidget* parent);
// The page title: 25 points, regular.
LiveText* title(const char* key, QWidget* parent);
// A small heading: micro type, tracked 0.8, muted.
LiveText* sectionHeading(const char* key, QWidget* parent);
// A muted caption in micro type, wrapping.
LiveText* caption(const char* key, QWidget* parent);
// The 1-point separator across the width.
QWidget* rule(QWidget* parent);

}  // namespace SettingsBlocks

// A section page of the settings: a leading-aligned column without spacing of
// its own, opening with the back button (20 below it) and the title.
class SettingsColumn : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsColumn(QWidget* parent = nullptr);

  LiveButton* backButton() const { return back_; }
  LiveText* titleText() const { return title_; }

 protected:
  // The back button with its action and the title with the space below it.
  void addHeader(const char* backKey, std::function<void()> back, const char* titleKey, int spaceBelowTitle);
  // A widget across the full width (or at its own size on the leading edge).
  void add(QWidget* widget, bool fullWidth = true);
  void addSpacing(int points) { column_->addSpacing(points); }

 private:
  QVBoxLayout* column_;
  LiveButton* back_ = nullptr;
  LiveText* title_ = nullptr;
};

// One row of the overview: the title on the left, the detail (muted, one line)
// on the right, 20 points above and below, a rule along the bottom edge and a
// faint accent tint while the pointer is over it. A click runs the action.
class SettingsMenuRow : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr int kVerticalPadding = 20;
  static constexpr int kSpacing = 14;
  static constexpr int kMinimumSpace = 6;
  static constexpr double kCornerRadius = 8;
  static constexpr double kHoverOpacity = 0.055;

  // `detail` gives the detail text; it is shown through L10n::tr, so a key
  // shows translated and anything else unchanged.
  SettingsMenuRow(SettingsPage& page, const char* titleKey, std::function<QString()> detail,
                  std::function<void()> action, QWidget* parent = nullptr);

  QString titleKey() const { return titleKey_; }
  QString titleText() const;
  QString detailText() const;
  // 0 … 1: how far the hover tint is shown.
  double hoverAmount() const { return hoverAmount_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString accessibleLabel() const override { return titleText(); }
  QString accessibleValue() const override { return detailText(); }

 protected:
  void paintControl(QPainter& painter) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void followHover();

  SettingsPage& page_;
  QString titleKey_;
  std::function<QString()> detail_;
  double hoverAmount_ = 0;
  QPointer<QVariantAnimation> hoverAnimation_;
};

}  // namespace pelmora
