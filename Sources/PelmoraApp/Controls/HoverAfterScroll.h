#pragma once

class QAbstractScrollArea;

namespace pelmora {

// Widgets learn that the pointer entered or left them only when the pointer
// moves. When a list scrolls under a resting pointer (the wheel, the
// keyboard, a jump to a row), the row that moved away would keep its hover
// look and the row that came under the pointer would show none. After each
// scroll of `area` the widgets under the pointer hear where it rests, as if
// it had moved there. Call it once the area has its scroll bars.
void keepHoverWithPointer(QAbstractScrollArea* area);

}  // namespace pelmora
