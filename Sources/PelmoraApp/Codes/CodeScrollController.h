#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>


#include <QScrollArea>

namespace pelmora {

// The code list's scroll geometry: the height of its content, of the visible
// part, and how far it is scrolled from the top (0 ... max(content − viewport, 0)).
struct CodeScrollMetrics {
  double contentHeight = 0;
  double viewportHeight = 0;
  double offset = 0;
  bool operator==(const CodeScrollMetrics&) const = default;
};

// The link between the code list's scroll area and the tick scrollbar: it
// hides the area's own scroll bar, publishes the geometry whenever scrolling or
// a change of content moves it, and scrolls the list to a progress on request.
// Main thread only.
class CodeScrollController : public QObject {
  Q_OBJECT

 public:
  explicit CodeScrollController(QObject* parent = nullptr);
  ~CodeScrollController() override;

  const CodeScrollMetrics& metrics() const { return metrics_; }
  QScrollArea* scrollArea() const { return scrollArea_; }

  // Binds the controller to a scroll area (again: only refreshes, unless its
  // content widget changed). Observers of the previous area are dropped first.
  void attach(QScrollArea* scrollArea);
  // Reads the geometry again; publishes only a change.
  void refresh();
  // Scrolls to a progress between 0 (top) and 1 (bottom); outside values clamp.
  void seek(double progress);

  // The scrollbar's progress for metrics: offset ÷ (content − viewport), 0 when
  // the content fits, clamped to 0 ... 1.
  static double progress(const CodeScrollMetrics& metrics);
  // Whether the content is more than 2 points taller than the viewport.
  static bool needsScrollbar(const CodeScrollMetrics& metrics);

 signals:
  void metricsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void detach();
  void refreshLater();

  CodeScrollMetrics metrics_;
  QPointer<QScrollArea> scrollArea_;
  QPointer<QWidget> documentView_;
  std::vector<QMetaObject::Connection> observations_;
  bool refreshQueued_ = false;
};

}  // namespace pelmora
