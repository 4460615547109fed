#pragma once

#include <cstdint>
#include <string_view>

#include "VostrandCore/Safety/Pasteboard.h"

namespace vostrand::ClipboardPolicy {

// Clears the pasteboard only when nothing was copied since (its change count is
// still `changeCount`) and it still holds exactly `value`. Returns whether it
// cleared; anything the user copied afterwards is left alone.
bool clearIfUnchanged(Pasteboard& pasteboard, std::int64_t changeCount, std::string_view value);

}  // namespace vostrand::ClipboardPolicy
