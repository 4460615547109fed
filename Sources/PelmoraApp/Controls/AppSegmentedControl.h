#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "PelmoraApp/Controls/AppBinding.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/AppSelect.h"

namespace pelmora {

// The application's row of mutually exclusive choices: a lightly tinted
// rounded strip of equal segments; the selected one shows its title in the
// accent on a faint accent pill, the others are muted. A click writes the
// segment's value into the binding (the pill fades across with the hover
// curve unless Reduce Motion is on). No dimming of its own when disabled;
// its segments then take no clicks.
class AppSegmentedControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kPadding = 3;
  static constexpr double kSpacing = 3;
  static constexpr double kStripRadius = 9;
  static constexpr double kStripFillOpacity = 0.35;  // of the hairline colour
  static constexpr double kSegmentMinHeight = 29;
  static constexpr double kPillRadius = 6;
  static constexpr double kPillOpacity = 0.13;  // of the accent

  // `title` names the control for the page; it is neither drawn nor announced.
  AppSegmentedControl(Binding<QVariant> selection, const QString& title, QList<AppSelectOption> options,
                      QWidget* parent = nullptr);

  QString title() const { return title_; }
  const QList<AppSelectOption>& options() const { return options_; }
  void setOptions(QList<AppSelectOption> options);
  QVariant selection() const { return selection_.get ? selection_.get() : QVariant(); }

  // The segment buttons, from the leading edge, and their exact frames.
  QList<AppPlainButton*> segments() const;
  QRectF segmentRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Segment;
  friend class Segment;

  void rebuild();
  void layoutSegments();
  void choose(const QVariant& value);

  Binding<QVariant> selection_;
  QString title_;
  QList<AppSelectOption> options_;
  QList<Segment*> segments_;
};

}  // namespace pelmora
