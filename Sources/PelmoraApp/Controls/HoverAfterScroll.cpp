#include "PelmoraApp/Controls/HoverAfterScroll.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

namespace pelmora {

namespace {

// Tells the window under the pointer where the pointer is, once per turn of
// the event loop however many scroll steps that turn took.
class PointerNudge : public QObject {
 public:
  explicit PointerNudge(QAbstractScrollArea* area) : QObject(area), area_(area) {}

  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      scheduled_ = false;
      nudge();
    });
  }

 private:
  void nudge() {
    // A press in progress keeps its widget (a dragged scroll bar, a drag), and
    // an open pop-up takes the pointer for itself (unless the list is in it).
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    QWidget* viewport = area_->viewport();
    if (!viewport->isVisible()) return;
    if (QWidget* popup = QApplication::activePopupWidget(); popup && popup != viewport->window()) return;
    const QPoint global = QCursor::pos(viewport->screen());
    if (!viewport->rect().contains(viewport->mapFromGlobal(global))) return;
    QWindow* window = viewport->window()->windowHandle();
    if (!window || QGuiApplication::topLevelAt(global) != window) return;
    const QPointF local = window->mapFromGlobal(QPointF(global));
    QMouseEvent move(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(window, &move);
  }

  QAbstractScrollArea* area_;
  bool scheduled_ = false;
};

}  // namespace

void keepHoverWithPointer(QAbstractScrollArea* area) {
  auto* nudge = new PointerNudge(area);
  for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
    QObject::connect(bar, &QScrollBar::valueChanged, nudge, &PointerNudge::schedule);
  }
}

}  // namespace pelmora
