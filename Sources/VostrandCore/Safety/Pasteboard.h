#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vostrand {

// The general clipboard as the core sees it. The application supplies the
// implementation over its toolkit's clipboard.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Grows with every write by any program.
  virtual std::int64_t changeCount() const = 0;
  // The current plain text, if the clipboard holds any.
  virtual std::optional<std::string> string() const = 0;
  // Removes all contents, of every type.
  virtual void clearContents() = 0;
};

}  // namespace vostrand
