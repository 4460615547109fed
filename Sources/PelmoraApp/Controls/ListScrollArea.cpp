/*
 * Builds the scroll area used by lists: no frame, vertical scrolling only, the application's
 * scroll bar, hover kept with the pointer, and no filled background. The scroll bar is set before
 * keepHoverWithPointer, because that call connects to the bars the area has at that moment.
 */
#include "PelmoraApp/Controls/ListScrollArea.h"

#include <QScrollArea>

#include "PelmoraApp/Controls/AppScrollBar.h"
#include "PelmoraApp/Controls/HoverAfterScroll.h"

namespace pelmora {

QScrollArea* newListScrollArea(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setVerticalScrollBar(new AppScrollBar);
  keepHoverWithPointer(area);
  area->setWidgetResizable(false);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  return area;
}

}  // namespace pelmora
