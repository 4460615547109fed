#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>

class QWidget;

namespace pelmora {

// Configures the window that holds a view: its identifier, that it survives
// being closed, its background colour, its size limits and, once, a sensible
// first size. The configuration runs one turn of the event loop after each
// update, so that it meets the window as it is after the change that caused it.
class WindowCanvas : public QObject {
  Q_OBJECT

 public:
  static constexpr char kIdentifier[] = "pelmora-main";
  static constexpr QSize kMinimumSize{460, 580};
  static constexpr QSize kMaximumSize{560, 1000};
  static constexpr int kFirstWidthMinimum = 460;
  static constexpr int kFirstWidthMaximum = 560;
  static constexpr QSize kFirstContentSize{480, 700};

  // `view` is the view placed in the window; the canvas lives as long as it.
  explicit WindowCanvas(QWidget* view);

  // Schedules the configuration with this background colour.
  void update(const QColor& color);
  // Whether the first-size rule has run for this canvas.
  bool didSetInitialSize() const { return didSetInitialSize_; }

 signals:
  // After each configuration that found a window.
  void configured();

 private:
  void configure(const QColor& color);

  QPointer<QWidget> view_;
  bool didSetInitialSize_ = false;
};

}  // namespace pelmora
