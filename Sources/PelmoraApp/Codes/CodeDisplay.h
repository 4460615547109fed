#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "PelmoraApp/Look/ColorScheme.h"
#include "PelmoraApp/Model/KeyLabel.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/Date.h"

namespace pelmora {

class AppModel;

// What the code lists (the main window's cards and the tray panel's rows)
// compute alike from an account and the model's current time.
namespace CodeDisplay {

// Names from outside are cut to this many characters before they are shown.
inline constexpr std::int64_t kNameLimit = 160;
// From this many seconds left the code is drawn in the accent and blinks.
inline constexpr std::int64_t kUrgentSeconds = 5;
// The dimmed half of the blink.
inline constexpr double kDimOpacity = 0.28;

// The account's code at `at`; three em dashes when it cannot be computed.
QString code(const vostrand::OTPAccount& account, vostrand::Date at);
// The first half (rounded down) of the characters, one space, the rest:
// "012345" → "012 345", "———" → "— ——".
QString split(const QString& code);
QString displayCode(const vostrand::OTPAccount& account, vostrand::Date at);

// Whole seconds left in the account's period at `at` (1 ... period).
std::int64_t remaining(const vostrand::OTPAccount& account, vostrand::Date at);
inline bool isUrgent(std::int64_t remaining) { return remaining <= kUrgentSeconds; }
// Full at odd seconds and dim at even ones in the last five seconds; always
// full with Reduce Motion on.
double codeOpacity(std::int64_t remaining, bool reduceMotion);
// The share of `width` that the countdown bar fills.
double fillWidth(double width, std::int64_t remaining, std::int64_t period);

// The account's accent: its label's colour, or the accent orange without one.
QColor accent(const std::optional<KeyLabel>& label, ColorScheme scheme);

// A name from outside, cleaned for display.
QString safe(const std::string& text);
QString safe(const QString& text);

// Whether the stored sort order lets the user reorder (manual, or a value that
// is no known order).
bool manualOrder();

// The accounts a code list shows: the model's search over `search`, then the
// stored sort order, collated in the interface language; the category of an
// account is its label's name.
std::vector<vostrand::OTPAccount> listed(const AppModel& model, const QString& search);

}  // namespace CodeDisplay
}  // namespace pelmora
