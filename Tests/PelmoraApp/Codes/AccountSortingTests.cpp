#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Codes/AccountSorting.h"

namespace pelmora {
namespace {

using vostrand::OTPAccount;

const char* const kSecret = "JBSWY3DPEHPK3PXP";

struct Row {
  std::string issuer;
  std::string name;
  std::optional<std::string> label;  // the account's label name, if any
};

struct Fixture {
  std::vector<OTPAccount> accounts;
  std::vector<std::optional<std::string>> labels;

  explicit Fixture(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      accounts.emplace_back(vostrand::UUID::random(), row.issuer, row.name, kSecret, vostrand::OTPAlgorithm::sha1, 6,
                            30, false);
      labels.push_back(row.label);
    }
  }

  AccountSortMode::CategoryFunction category(int* calls = nullptr) const {
    return [this, calls](const OTPAccount& account) -> std::optional<std::string> {
      if (calls) ++*calls;
      for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].id == account.id) return labels[i];
      }
      ADD_FAILURE() << "category asked for an unknown account";
      return std::nullopt;
    };
  }

  // The input positions of the sorted accounts.
  std::vector<int> order(AccountSortMode mode, const char* language = "en") const {
    const auto sorted = AccountSortMode::sorted(accounts, mode, QLocale(QString::fromLatin1(language)), category());
    std::vector<int> positions;
    for (const OTPAccount& account : sorted) {
      for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].id == account.id) positions.push_back(int(i));
      }
    }
    return positions;
  }
};

TEST(AccountSortMode, RawValuesAreExactAndUnknownOnesMeanManual) {
  ASSERT_EQ(AccountSortMode::allCases.size(), 4u);
  const char* const raw[] = {"manual", "category", "service", "account"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(AccountSortMode::allCases[i].rawValue(), QString::fromLatin1(raw[i]));
    EXPECT_EQ(AccountSortMode::allCases[i].id(), QString::fromLatin1(raw[i]));
    const auto parsed = AccountSortMode::fromRawValue(QString::fromLatin1(raw[i]));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, AccountSortMode::allCases[i]);
  }
  for (const char* stored : {"", "Manual", "Service", "ACCOUNT", " service", "service ", "dienst"}) {
    EXPECT_FALSE(AccountSortMode::fromRawValue(QString::fromLatin1(stored)).has_value()) << stored;
    EXPECT_EQ(AccountSortMode::fromPreference(QString::fromLatin1(stored)), AccountSortMode::manual) << stored;
  }
  EXPECT_EQ(AccountSortMode::fromPreference(QStringLiteral("category")), AccountSortMode::category);
}

TEST(AccountSortMode, EmptyInputAndManualOrderComeBackUnchanged) {
  const Fixture empty({});
  for (AccountSortMode mode : AccountSortMode::allCases) EXPECT_TRUE(empty.order(mode).empty());

  const Fixture unsorted({{"Zeta", "z", "b"}, {"Alpha", "a", std::nullopt}, {"", "m", "a"}});
  EXPECT_EQ(unsorted.order(AccountSortMode::manual), (std::vector<int>{0, 1, 2}));
  const auto same = AccountSortMode::sorted(unsorted.accounts, AccountSortMode::manual, QLocale(QStringLiteral("nl")),
                                            unsorted.category());
  EXPECT_EQ(same, unsorted.accounts);
}

struct OrderCase {
  const char* what;
  std::vector<Row> rows;
  AccountSortMode mode;
  std::vector<int> expected;
  const char* language = "en";
};

class AccountSortOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AccountSortOrder, SortsByTheModesKeys) {
  const OrderCase& c = GetParam();
  const Fixture fixture(c.rows);
  EXPECT_EQ(fixture.order(c.mode, c.language), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountSortOrder,
    ::testing::Values(
        OrderCase{"an issuer-less account sorts by its name among issuers",
                  {{"", "bank", {}}, {"Amazon", "me", {}}, {"Coinbase", "me", {}}},
                  AccountSortMode::service,
                  {1, 0, 2}},
        OrderCase{"service keys differing only in case are equal: the names decide",
                  {{"github", "work", {}}, {"GitHub", "home", {}}, {"GITHUB", "home", {}}},
                  AccountSortMode::service,
                  {1, 2, 0}},
        OrderCase{"equal service and name keep their input order",
                  {{"GitHub", "Me", {}}, {"github", "me", {}}},
                  AccountSortMode::service,
                  {0, 1}},
        OrderCase{"digits compare as numbers in the service key",
                  {{"Server 10", "a", {}}, {"Server 9", "a", {}}, {"Server 100", "a", {}}},
                  AccountSortMode::service,
                  {1, 0, 2}},
        OrderCase{"digits compare as numbers in the name",
                  {{"", "user10", {}}, {"", "user2", {}}, {"", "User1", {}}},
                  AccountSortMode::account,
                  {2, 1, 0}},
        OrderCase{"an accented letter is not the plain one",
                  {{"é", "a", {}}, {"e", "b", {}}},
                  AccountSortMode::service,
                  {1, 0}},
        OrderCase{"account mode: same names are ordered by service, then input",
                  {{"Zoho", "mail", {}}, {"", "mail", {}}, {"Apple", "mail", {}}, {"apple", "mail", {}}},
                  AccountSortMode::account,
                  {2, 3, 1, 0}},
        OrderCase{"account mode: the name comes before the service",
                  {{"Amazon", "zed", {}}, {"Zoho", "abe", {}}},
                  AccountSortMode::account,
                  {1, 0}},
        OrderCase{"category mode: labelled accounts come first, by label",
                  {{"Apple", "a", {}}, {"Bank", "b", "Werk"}, {"Cloud", "c", "Prive"}, {"Drive", "d", {}}},
                  AccountSortMode::category,
                  {2, 1, 0, 3}},
        OrderCase{"category mode: a label of white space is no label",
                  {{"Apple", "a", " \t\n"}, {"Bank", "b", "Werk"}, {"Cloud", "c", ""}},
                  AccountSortMode::category,
                  {1, 0, 2}},
        OrderCase{"category mode: labels equal but for case leave it to the service",
                  {{"Zoho", "a", "werk"}, {"Apple", "b", "Werk"}, {"Mail", "c", " WERK "}},
                  AccountSortMode::category,
                  {1, 2, 0}},
        OrderCase{"category mode: label names compare numerically too",
                  {{"A", "a", "Team 10"}, {"B", "b", "Team 9"}},
                  AccountSortMode::category,
                  {1, 0}},
        OrderCase{"English collation puts ñ with n",
                  {{"nb", "x", {}}, {"ña", "x", {}}},
                  AccountSortMode::service,
                  {1, 0},
                  "en"},
        OrderCase{"Spanish collation puts ñ after n",
                  {{"ña", "x", {}}, {"nb", "x", {}}},
                  AccountSortMode::service,
                  {1, 0},
                  "es"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) {
      // The case's description as a test name: letters and digits only.
      std::string name;
      bool upper = true;
      for (const char* c = info.param.what; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
          name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
          upper = false;
        } else {
          upper = true;
        }
      }
      return name + "_" + std::to_string(info.index);
    });

TEST(AccountSortMode, CategoryIsAskedOnlyInCategoryMode) {
  const Fixture fixture({{"B", "b", "x"}, {"A", "a", "y"}, {"C", "c", {}}});
  for (AccountSortMode mode : AccountSortMode::allCases) {
    int calls = 0;
    const auto sorted =
        AccountSortMode::sorted(fixture.accounts, mode, QLocale(QStringLiteral("nl")), fixture.category(&calls));
    EXPECT_EQ(sorted.size(), fixture.accounts.size());
    if (mode == AccountSortMode::category) {
      EXPECT_GT(calls, 0);
    } else {
      EXPECT_EQ(calls, 0) << mode.rawValue().toStdString();
    }
  }
}

TEST(AccountSortMode, EveryAccountComesBackOnce) {
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back({i % 3 == 0 ? "" : "Issuer " + std::to_string(i % 7), "name " + std::to_string(i % 5),
                    i % 4 == 0 ? std::optional<std::string>("Label " + std::to_string(i % 3)) : std::nullopt});
  }
  const Fixture fixture(rows);
  for (AccountSortMode mode : AccountSortMode::allCases) {
    auto order = fixture.order(mode, "de");
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(order[std::size_t(i)], i);
  }
}

}  // namespace
}  // namespace pelmora
