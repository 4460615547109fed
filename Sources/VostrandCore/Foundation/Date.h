#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vostrand {

// An instant on the wall clock: seconds since 1970-01-01T00:00:00Z with fraction.
struct Date {
  double secondsSince1970 = 0;

  // Seconds between 1970-01-01 and 2001-01-01, the epoch of stored JSON dates.
  static constexpr double referenceDateOffset = 978307200.0;

  static Date now();
  static Date fromReferenceDate(double secondsSince2001) {
    return Date{secondsSince2001 + referenceDateOffset};
  }
  double secondsSinceReferenceDate() const { return secondsSince1970 - referenceDateOffset; }

  Date adding(double seconds) const { return Date{secondsSince1970 + seconds}; }
  double secondsSince(Date other) const { return secondsSince1970 - other.secondsSince1970; }

  // ISO 8601 internet date-time in UTC with whole seconds ("2026-12-14T09:30:00Z").
  // The fraction is dropped (rounded down), as the wire form carries none.
  std::string iso8601() const;
  // Accepts "YYYY-MM-DDTHH:MM:SSZ" or with a "+HH:MM"/"-HH:MM" offset; no fraction.
  static std::optional<Date> parseISO8601(std::string_view text);

  auto operator<=>(const Date&) const = default;
  bool operator==(const Date&) const = default;
};

}  // namespace vostrand
