#pragma once

class QScrollArea;
class QWidget;

namespace pelmora {

// A scroll view as the application's lists and pages have it: no frame, no
// sideways scrolling, the application's own vertical scroll bar when the
// content is taller, hover that stays with a resting pointer while the content
// scrolls, and the surface behind showing through. The content keeps the size
// it is given.
QScrollArea* newListScrollArea(QWidget* parent);

}  // namespace pelmora
