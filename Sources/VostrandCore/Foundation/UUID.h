#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrand {

struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A random version-4 UUID from the OpenSSL generator.
  static UUID random();
  // The 36-character hyphenated form, either letter case.
  static std::optional<UUID> parse(std::string_view text);

  // The 36-character hyphenated form in upper case.
  std::string uuidString() const;

  auto operator<=>(const UUID&) const = default;
  bool operator==(const UUID&) const = default;
};

}  // namespace vostrand

template <>
struct std::hash<vostrand::UUID> {
  std::size_t operator()(const vostrand::UUID& id) const noexcept {
    std::size_t h = 0;
    for (auto b : id.bytes) h = h * 131 + b;
    return h;
  }
};
