#pragma once

#include <optional>
#include <string_view>

namespace vostrand {

// Files of Resources/Core compiled into the library, by file name.
std::optional<std::string_view> embeddedResource(std::string_view name);

}  // namespace vostrand
