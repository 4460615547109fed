#pragma once

#include <QFont>

namespace pelmora::Style {

// The two shared fonts of small technical text, in the monospaced family
// (JetBrains Mono when available, DejaVu Sans Mono otherwise). Sizes are pixels.
// 10 pixels, medium weight.
const QFont& micro();
// 12 pixels, regular weight.
const QFont& smallMono();

}  // namespace pelmora::Style
