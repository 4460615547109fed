/*
 * Derives what a code card shows from an account and a time: the TOTP code split into two groups,
 * the seconds left, the code's blinking opacity, the bar's fill width and the accent colour. It
 * also reads the sort preference to list the model's search hits. When sorting is manual it keeps
 * the model's order; otherwise it sorts by the current language's locale.
 */
#include "PelmoraApp/Codes/CodeDisplay.h"

#include <QLocale>

#include "PelmoraApp/Codes/AccountSorting.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/SafeDisplay.h"
#include "VostrandCore/Accounts/TOTP.h"

namespace pelmora::CodeDisplay {

QString code(const vostrand::OTPAccount& account, vostrand::Date at) {
  try {
    // Any exception from the TOTP computation yields the placeholder below instead of reaching the
    // card.
    return QString::fromStdString(vostrand::TOTP::code(account, at));
  } catch (...) {
    // A secret that does not decode or a time without a counter: a placeholder,
    // reported only when the user tries to copy it.
    return QStringLiteral("\u2014\u2014\u2014");
  }
}

QString split(const QString& code) {
  // Odd lengths put the extra digit in the second group: "1234567" gives "123 4567", while
  // "123456" gives "123 456".
  const qsizetype half = code.size() / 2;
  return code.left(half) + QLatin1Char(' ') + code.mid(half);
}

QString displayCode(const vostrand::OTPAccount& account, vostrand::Date at) { return split(code(account, at)); }

std::int64_t remaining(const vostrand::OTPAccount& account, vostrand::Date at) {
  return vostrand::TOTP::secondsRemaining(account, at);
}

double codeOpacity(std::int64_t remaining, bool reduceMotion) {
  // While urgent, the code dims on even seconds and is fully opaque on odd ones, so it blinks
  // every two seconds. Reduce motion keeps it steady.
  if (reduceMotion || !isUrgent(remaining)) return 1.0;
  return remaining % 2 == 0 ? kDimOpacity : 1.0;
}

double fillWidth(double width, std::int64_t remaining, std::int64_t period) {
  // Guards the division. For example, a width of 200 with 15 of 30 seconds left gives 100.
  if (period <= 0) return 0;
  return width * double(remaining) / double(period);
}

QColor accent(const std::optional<KeyLabel>& label, ColorScheme scheme) {
  return label ? label->color.color(scheme) : Theme::accent(scheme);
}

QString safe(const std::string& text) { return safe(QString::fromStdString(text)); }
QString safe(const QString& text) { return SafeDisplay::text(text, kNameLimit); }

bool manualOrder() {
  return AccountSortMode::fromPreference(Preferences::standard().codeSortMode()) == AccountSortMode::manual;
}

std::vector<vostrand::OTPAccount> listed(const AppModel& model, const QString& search) {
  const std::vector<vostrand::OTPAccount> hits = model.filteredAccounts(search);
  const AccountSortMode mode = AccountSortMode::fromPreference(Preferences::standard().codeSortMode());
  if (mode == AccountSortMode::manual) return hits;
  const QLocale locale(AppLanguage::currentCode());
  return AccountSortMode::sorted(hits, mode, locale,
                                 [&model](const vostrand::OTPAccount& account) -> std::optional<std::string> {
                                   if (auto label = model.label(account)) return label->name.toStdString();
                                   return std::nullopt;
                                 });
}

}  // namespace pelmora::CodeDisplay
