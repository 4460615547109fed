#pragma once

#include <QFont>

namespace pelmora::Style {

// The two shared fonts of small technical text, in the monospaced family
// (JetBrains Mono when available, DejaVu Sans Mono otherwise). Sizes are pixels.
// 10 pixels, medium weight.
const QFont& micro();
// 12 pixels, regular weight.
const QFont& smallMono();

// The window's transient notice lies in its bottom-right corner: one micro
// line with this much room on every side. What must stay readable while a
// notice shows keeps clear of the corner's height.
inline constexpr int kNoticePadding = 22;
int noticeHeight();

}  // namespace pelmora::Style
