#pragma once

#include <QTimer>
#include <QWidget>

namespace pelmora {

// A small indeterminate progress indicator: a ring of short spokes in the
// muted colour, the brightest one stepping round while the indicator is shown.
class ActivityIndicator : public QWidget {
 public:
  static constexpr int kSize = 16;
  static constexpr int kSpokes = 8;
  static constexpr int kStepMilliseconds = 100;

  explicit ActivityIndicator(QWidget* parent = nullptr);

  QSize sizeHint() const override { return QSize(kSize, kSize); }
  // The spoke drawn brightest now (0 ... kSpokes - 1).
  int phase() const { return phase_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int phase_ = 0;
};

}  // namespace pelmora
