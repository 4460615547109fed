#pragma once

#include <string>

#include "VostrandCore/Safety/Pasteboard.h"

namespace pelmora {

// The general clipboard with the write the application needs.
class WritablePasteboard : public vostrand::Pasteboard {
 public:
  // Puts `text` on the clipboard as plain text. A secret (a code, a key) is marked
  // so that clipboard managers keep it out of their history.
  virtual void setString(const std::string& text, bool secret) = 0;
};

}  // namespace pelmora
