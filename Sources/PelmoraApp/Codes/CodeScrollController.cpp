/*
 * Watches a QScrollArea's vertical geometry for the tick scrollbar. attach hides the area's own
 * bar, connects to its scroll bar's value and range changes, and filters Resize events on the
 * content widget and on the viewport. Each of these queues one refresh for the next pass of the
 * event loop. refresh reads the heights and the scroll value into CodeScrollMetrics and emits
 * metricsChanged only when they differ. seek writes a value back, and detach removes the
 * connections and filters, both on a new attach and on destruction.
 */
#include "PelmoraApp/Codes/CodeScrollController.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pelmora {

CodeScrollController::CodeScrollController(QObject* parent) : QObject(parent) {}

CodeScrollController::~CodeScrollController() { detach(); }

void CodeScrollController::detach() {
  for (const auto& connection : observations_) QObject::disconnect(connection);
  observations_.clear();
  if (documentView_) documentView_->removeEventFilter(this);
  if (scrollArea_ && scrollArea_->viewport()) scrollArea_->viewport()->removeEventFilter(this);
}

void CodeScrollController::attach(QScrollArea* scrollArea) {
  if (!scrollArea) return;
  scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The same area with the same content widget is already observed, so only the geometry is read
  // again.
  if (scrollArea == scrollArea_ && scrollArea->widget() == documentView_) {
    refresh();
    return;
  }
  detach();
  scrollArea_ = scrollArea;
  documentView_ = scrollArea->widget();
  // Scrolling moves the scroll bar's value; content growth changes its range
  // and the content widget's size; a window resize changes the viewport.
  QScrollBar* bar = scrollArea->verticalScrollBar();
  observations_.push_back(connect(bar, &QScrollBar::valueChanged, this, [this] { refreshLater(); }));
  observations_.push_back(connect(bar, &QScrollBar::rangeChanged, this, [this] { refreshLater(); }));
  if (documentView_) documentView_->installEventFilter(this);
  scrollArea->viewport()->installEventFilter(this);
  refresh();
}

bool CodeScrollController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize &&
      (watched == documentView_ || (scrollArea_ && watched == scrollArea_->viewport()))) {
    refreshLater();
  }
  return QObject::eventFilter(watched, event);
}

void CodeScrollController::refreshLater() {
  // Many signals in one event-loop pass, such as a range and a value change together, lead to one
  // refresh; the timer has this as its context, so it does not fire after the controller is
  // destroyed.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshQueued_ = false;
    refresh();
  });
}

void CodeScrollController::refresh() {
  if (!scrollArea_ || !documentView_) return;
  const double docH = documentView_->height();
  const double clipH = scrollArea_->viewport()->height();
  const double minY = scrollArea_->verticalScrollBar()->value();
  double maxOffset = docH - clipH;
  // Written as !(x >= 0) so that NaN as well as a negative value becomes 0.
  if (!(maxOffset >= 0)) maxOffset = 0;
  // A scroll area's content grows downwards: the offset is the scrolled y.
  const double offset = std::clamp(minY, 0.0, maxOffset);
  const CodeScrollMetrics next{docH, clipH, offset};
  // The defaulted == compares all three fields, so any change in content, viewport or offset is
  // published.
  if (next == metrics_) return;
  metrics_ = next;
  emit metricsChanged();
}

void CodeScrollController::seek(double progress) {
  if (!scrollArea_ || !documentView_) return;
  const double docH = documentView_->height();
  const double clipH = scrollArea_->viewport()->height();
  double maxOffset = docH - clipH;
  if (!(maxOffset >= 0)) maxOffset = 0;
  // NaN and negative values become 0, values above 1 become 1. With content 1000 and viewport 400,
  // progress 0.5 sets the value to lround(0.5 × 600) = 300.
  const double p = (std::isnan(progress) || progress < 0) ? 0.0 : std::min(progress, 1.0);
  scrollArea_->verticalScrollBar()->setValue(int(std::lround(p * maxOffset)));
  // Refreshed at once so the metrics match the new value now; the refresh queued by valueChanged
  // then finds nothing changed.
  refresh();
}

double CodeScrollController::progress(const CodeScrollMetrics& metrics) {
  const double range = metrics.contentHeight - metrics.viewportHeight;
  if (!(range > 0)) return 0;
  const double p = metrics.offset / range;
  if (std::isnan(p) || p < 0) return 0;
  return std::min(p, 1.0);
}

bool CodeScrollController::needsScrollbar(const CodeScrollMetrics& metrics) {
  // Two points of slack: content 402 high in a 400-point viewport is not enough for a scrollbar,
  // 403 is.
  return metrics.contentHeight > metrics.viewportHeight + 2;
}

}  // namespace pelmora
