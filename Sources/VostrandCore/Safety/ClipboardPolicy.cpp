#include "VostrandCore/Safety/ClipboardPolicy.h"

namespace vostrand::ClipboardPolicy {

bool clearIfUnchanged(Pasteboard& pasteboard, std::int64_t changeCount, std::string_view value) {
  // A newer copy, even of the same text, belongs to whoever made it.
  if (pasteboard.changeCount() != changeCount) return false;
  const auto current = pasteboard.string();
  if (!current || *current != value) return false;
  pasteboard.clearContents();
  return true;
}

}  // namespace vostrand::ClipboardPolicy
