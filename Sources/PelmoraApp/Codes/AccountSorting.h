#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"

namespace pelmora {

// The order of the code lists: the model's own (manual), or sorted by label
// name (category), by service or by account name.
struct AccountSortMode {
  enum Case { manual, category, service, account };

  // The account's label name, if it has one.
  using CategoryFunction = std::function<std::optional<std::string>(const vostrand::OTPAccount&)>;

  constexpr AccountSortMode(Case value = manual) : value(value) {}

  // In the order of the sort menu.
  static const std::array<AccountSortMode, 4> allCases;

  // "manual", "category", "service", "account".
  QString rawValue() const;
  QString id() const { return rawValue(); }
  // Exactly the four raw values, compared as they are; anything else gives none.
  static std::optional<AccountSortMode> fromRawValue(const QString& raw);
  // The stored "code-sort-mode" preference: an unknown value counts as manual.
  static AccountSortMode fromPreference(const QString& raw);

  // A new array with the same accounts: unchanged for manual, otherwise in the
  // mode's key order, compared in `locale` ignoring case with digit runs by
  // value, the input position deciding last. `category` is only called in
  // category mode.
  static std::vector<vostrand::OTPAccount> sorted(const std::vector<vostrand::OTPAccount>& accounts,
                                                  AccountSortMode mode, const QLocale& locale,
                                                  const CategoryFunction& category);

  constexpr operator Case() const { return value; }
  Case value;
};

std::size_t qHash(AccountSortMode mode, std::size_t seed = 0);

}  // namespace pelmora
