#pragma once

#include <stdexcept>
#include <string>

namespace vostrand {

// Base of every component's error type. Each component throws one type whose
// nested enumeration names the case, and whose description is the text a user
// is shown (Dutch unless the component says otherwise).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
  std::string errorDescription() const { return what(); }
};

}  // namespace vostrand
