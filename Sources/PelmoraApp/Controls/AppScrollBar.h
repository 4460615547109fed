#pragma once

#include <QRectF>
#include <QScrollBar>

#include <optional>

namespace pelmora {

// The application's own vertical scroll bar for its lists: a thin rounded
// thumb in the theme's muted colour on a clear track (the surface behind it
// shows through), without arrow buttons, in the light and the dark scheme
// alike. The thumb widens under the pointer and while it is dragged. A drag
// moves the list with the pointer; a click on the track pages towards it.
// The wheel, the keyboard and accessibility work as for any scroll bar.
class AppScrollBar : public QScrollBar {
 public:
  static constexpr int kWidth = 10;  // the room it takes beside the list
  static constexpr double kThumbWidth = 4;
  static constexpr double kActiveThumbWidth = 6;
  static constexpr double kMinimumThumbLength = 24;
  static constexpr double kInset = 2;  // free at either end of the track
  static constexpr double kOpacity = 0.55;
  static constexpr double kActiveOpacity = 0.9;

  explicit AppScrollBar(QWidget* parent = nullptr);

  // Where the thumb is drawn, in the bar's coordinates; empty while there is
  // nothing to scroll.
  QRectF thumbRect() const;
  // Its colour now (the muted colour of the bar's scheme, more opaque while active).
  QColor thumbColor() const;
  // Under the pointer or being dragged.
  bool isActive() const { return hovered_ || grab_.has_value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The track's span along the bar and the thumb's length on it.
  double trackTop() const { return kInset; }
  double trackLength() const;
  double thumbLength() const;

  bool hovered_ = false;
  std::optional<double> grab_;  // where in the thumb the drag holds it
};

}  // namespace pelmora
