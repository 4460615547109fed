/*
 * Maps the sort mode to and from its stored string and sorts a copy of the accounts for display.
 * sorted() wraps each account in an Entry that holds its input position and two display keys, then
 * compares entries key by key with a locale collator. The input position decides last, so entries
 * with equal keys keep their order. Category mode puts accounts whose label function gives a
 * nonblank name first, ordered by that name.
 */
#include "PelmoraApp/Codes/AccountSorting.h"

#include <QCollator>
#include <QHash>

#include <algorithm>

#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {

// fromRawValue searches this array, so a mode left out of it would never parse.
const std::array<AccountSortMode, 4> AccountSortMode::allCases = {
    AccountSortMode::manual, AccountSortMode::category, AccountSortMode::service, AccountSortMode::account};

QString AccountSortMode::rawValue() const {
  switch (value) {
    case manual: return QStringLiteral("manual");
    case category: return QStringLiteral("category");
    case service: return QStringLiteral("service");
    case account: return QStringLiteral("account");
  }
  // Reached only by a value outside the enumeration.
  return QStringLiteral("manual");
}

std::optional<AccountSortMode> AccountSortMode::fromRawValue(const QString& raw) {
  for (AccountSortMode mode : allCases) {
    if (mode.rawValue() == raw) return mode;
  }
  return std::nullopt;
}

AccountSortMode AccountSortMode::fromPreference(const QString& raw) {
  return fromRawValue(raw).value_or(AccountSortMode::manual);
}

// Hashes the raw value, so equal modes hash alike.
std::size_t qHash(AccountSortMode mode, std::size_t seed) { return ::qHash(mode.rawValue(), seed); }

namespace {

// account points into the input vector, which must stay unchanged until the result has been copied
// out.
struct Entry {
  std::size_t position;
  const vostrand::OTPAccount* account;
  QString service;
  QString name;
};

std::optional<QString> categoryKey(const AccountSortMode::CategoryFunction& category,
                                   const vostrand::OTPAccount& account) {
  if (!category) return std::nullopt;
  const std::optional<std::string> text = category(account);
  if (!text) return std::nullopt;
  const std::string trimmed = vostrand::Unicode::trimmed(*text);
  // A blank or whitespace-only name counts as no label.
  if (trimmed.empty()) return std::nullopt;
  return QString::fromStdString(trimmed);
}

}  // namespace

std::vector<vostrand::OTPAccount> AccountSortMode::sorted(const std::vector<vostrand::OTPAccount>& accounts,
                                                          AccountSortMode mode, const QLocale& locale,
                                                          const CategoryFunction& category) {
  // Manual returns a plain copy, and no collator is built.
  if (mode == manual) return accounts;

  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Digit runs compare by value, so 'Bank 2' sorts before 'Bank 10'.
  collator.setNumericMode(true);
  collator.setIgnorePunctuation(false);

  std::vector<Entry> entries;
  entries.reserve(accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const auto& a = accounts[i];
    // The service key falls back to the account name when the issuer is empty.
    entries.push_back({i, &a, QString::fromStdString(a.issuer.empty() ? a.name : a.issuer),
                       QString::fromStdString(a.name)});
  }

  // -1, 0 or 1; 0 hands the decision to the next key.
  const auto text = [&collator](const QString& left, const QString& right) {
    const int order = collator.compare(left, right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  };

  const auto before = [&](const Entry& left, const Entry& right) {
    int order = 0;
    if (mode == AccountSortMode::category) {
      const auto l = categoryKey(category, *left.account);
      const auto r = categoryKey(category, *right.account);
      // Accounts with a label come before those without one.
      if (l && !r) return true;
      if (!l && r) return false;
      if (l && r) order = text(*l, *r);
    }
    // Account mode compares the name and then the service; service and category modes compare the
    // service and then the name.
    if (mode == AccountSortMode::account) {
      if (order == 0) order = text(left.name, right.name);
      if (order == 0) order = text(left.service, right.service);
    } else {
      if (order == 0) order = text(left.service, right.service);
      if (order == 0) order = text(left.name, right.name);
    }
    if (order != 0) return order < 0;
    // The input position is the last key, so the order is total and repeatable.
    return left.position < right.position;
  };

  std::stable_sort(entries.begin(), entries.end(), before);

  std::vector<vostrand::OTPAccount> result;
  result.reserve(entries.size());
  for (const Entry& entry : entries) result.push_back(*entry.account);
  return result;
}

}  // namespace pelmora
