/*
 * Converts between Date's seconds since 1970 and ISO 8601 UTC text on the proleptic Gregorian
 * calendar. daysFromCivil turns a calendar date into a day count from 1970-01-01, and
 * civilFromDays does the reverse. iso8601 splits the seconds into days and a time of day.
 * parseISO8601 checks the fixed-width text field by field, then builds seconds from the day count
 * and the zone offset.
 */
#include "VostrandCore/Foundation/Date.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vostrand {

namespace {

// Days from civil date, proleptic Gregorian (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Counting January and February as part of the previous year makes March the first month, so a
  // leap day falls at the year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and
  // doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  // This inverts daysFromCivil: adding 719468 makes day 0 fall on 0000-03-01. The month index mp
  // counts from March, so mp 10 and 11 are January and February of the next year.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly count ASCII digits starting at at. It returns false and leaves out untouched when
// the text is too short or a byte is not a digit.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

Date Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date{std::chrono::duration<double>(since).count()};
}

std::string Date::iso8601() const {
  const double whole = std::floor(secondsSince1970);
  // Converting a double beyond the 64-bit range is undefined; such instants
  // are clamped to the range instead.
  long long total = std::isfinite(whole) ? static_cast<long long>(std::clamp(whole, -9.2e18, 9.2e18)) : 0;
  // Division truncates toward zero, so a negative remainder is moved into the previous day. For
  // example, -1 gives days -1 and rest 86399, which prints as 1969-12-31T23:59:59Z.
  long long days = total / 86400;
  long long rest = total % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  long long y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, rest / 3600,
                (rest / 60) % 60, rest % 60);
  return buffer;
}

std::optional<Date> Date::parseISO8601(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
  int year, month, day, hour, minute, second;
  // Twenty characters is the shortest accepted form: the 19 fixed characters plus "Z". This check
  // also keeps every fixed index below in range.
  if (text.size() < 20) return std::nullopt;
  if (!readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month) || text[7] != '-' ||
      !readDigits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !readDigits(text, 11, 2, hour) ||
      text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, and the leap test refuses that day in other years. So
  // 2000-02-29 passes and 2100-02-29 gives no value.
  if (day > monthDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;

  int offsetSeconds = 0;
  const std::string_view zone = text.substr(19);
  if (zone == "Z" || zone == "z") {
    offsetSeconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!readDigits(zone, 1, 2, oh) || !readDigits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Subtracting the offset from local time gives UTC: "10:30:00+01:00" has offset 3600 and yields
  // 09:30:00Z.
  const long long seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  return Date{static_cast<double>(seconds)};
}

}  // namespace vostrand
