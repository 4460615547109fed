#pragma once

#include <QWidget>

#include <functional>
#include <vector>

namespace pelmora {

// Where the ticks of the code list's scrollbar stand.
namespace CodeTickLayout {

inline constexpr double kPitch = 8;
inline constexpr double kMargin = 50;  // at the top and at the bottom of the column

// The top edge of every tick, in tick order, for a column `height` high with
// `count` ticks at scroll `progress` (0 top ... 1 bottom; outside values and
// NaN clamp). Ticks that fit between the margins are centred; otherwise the
// column slides with the progress.
std::vector<double> positions(double height, int count, double progress);

}  // namespace CodeTickLayout

// The code list's scrollbar: a 16-point column with one short tick per listed
// account, the one at the scroll position longer and darker, the ticks at a
// clipped edge fading out. Dragging along it seeks (snapping to a tick);
// accessibility sees one adjustable element. It keeps no state but what it is
// given.
class CodeTickScrollbar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 16;
  static constexpr double kThickness = 1;
  static constexpr double kLength = 4;
  static constexpr double kActiveLength = 6;
  static constexpr double kActiveOpacity = 0.88;
  static constexpr double kOpacity = 0.43;
  static constexpr int kFadeTicks = 7;
  static constexpr double kAccessibilityStep = 0.1;

  explicit CodeTickScrollbar(QWidget* parent = nullptr);

  void setProgress(double progress);
  void setCount(int count);
  // Called with the progress the list must scroll to.
  void setSeek(std::function<void(double)> seek) { seek_ = std::move(seek); }

  double progress() const { return progress_; }
  int count() const { return count_; }
  void seek(double progress) const;

  // The tick at the scroll position.
  static int activeTick(double progress, int count);

  // One drawn tick.
  struct Tick {
    int index;
    double y;
    double length;
    bool active;
    double opacity;  // of its colour (the primary colour when active, the muted one otherwise)
  };
  // What the column draws now.
  std::vector<Tick> ticks() const;

  // The progress a drag at `y` asks for.
  double progressAt(double y) const;

  QSize sizeHint() const override { return QSize(kWidth, 200); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void dragTo(double y);

  double progress_ = 0;
  int count_ = 0;
  std::function<void(double)> seek_;
};

}  // namespace pelmora
