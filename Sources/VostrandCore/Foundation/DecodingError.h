#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

// The ordinary failure of reading a JSON form: a missing key, a value of the
// wrong type, or data that is corrupted for the field it fills.
class DecodingError : public Error {
 public:
  enum Case { keyNotFound, typeMismatch, dataCorrupted };

  DecodingError(Case kind, const std::string& detail) : Error(detail), kind_(kind) {}
  Case kind() const { return kind_; }

 private:
  Case kind_;
};

}  // namespace vostrand
