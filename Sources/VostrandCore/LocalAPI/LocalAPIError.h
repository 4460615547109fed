#pragma once

#include <cstdint>
#include <string>

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

// The local API could not open its listening socket. Carries the errno of the
// failed system call.
class LocalAPIError : public Error {
 public:
  enum Case { cannotListen };

  LocalAPIError(Case kind, std::int32_t errorNumber)
      : Error(description(kind, errorNumber)), kind_(kind), errorNumber_(errorNumber) {}

  Case kind() const { return kind_; }
  std::int32_t errorNumber() const { return errorNumber_; }
  bool operator==(const LocalAPIError& other) const {
    return kind_ == other.kind_ && errorNumber_ == other.errorNumber_;
  }

  static std::string description(Case kind, std::int32_t errorNumber) {
    switch (kind) {
      case cannotListen:
        return "Lokale broker kan niet starten (socketfout " + std::to_string(errorNumber) + ").";
    }
    return "";
  }

 private:
  Case kind_;
  std::int32_t errorNumber_;
};

}  // namespace vostrand
