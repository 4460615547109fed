// The preference store: names, defaults, reading rules, types that survive the
// file, and a change signal per key.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora::testing {
namespace {

QString fileIn(const TemporaryDirectory& directory) {
  return QString::fromStdString((directory.path() / "preferences.json").string());
}

TEST(Preferences, DefaultsWhenNothingIsStored) {
  TemporaryDirectory directory;
  Preferences preferences(fileIn(directory));
  EXPECT_EQ(preferences.language(), "system");
  EXPECT_EQ(preferences.appearance(), "system");
  EXPECT_EQ(preferences.codeSortMode(), "manual");
  EXPECT_EQ(preferences.accountOrder(), std::nullopt);
  EXPECT_EQ(preferences.keyLabels(), std::nullopt);
  EXPECT_EQ(preferences.clipboardTimeout(), 0);
  EXPECT_EQ(preferences.verificationWindow(), 300);
  EXPECT_FALSE(preferences.onboardingCompleted());
  EXPECT_FALSE(preferences.cloudAutoBackup());
  EXPECT_FALSE(preferences.cloudBackupPending());
  EXPECT_TRUE(preferences.updateAutomaticChecks());
  EXPECT_EQ(preferences.updateLastCheck(), 0);
}

TEST(Preferences, ReadingRules) {
  TemporaryDirectory directory;
  Preferences preferences(fileIn(directory));
  struct WindowCase {
    QVariant stored;
    int expected;
  };
  for (const auto& c : std::vector<WindowCase>{{0, 0},
                                               {60, 60},
                                               {900, 900},
                                               {120, 300},
                                               {-60, 300},
                                               {QString("60"), 300},
                                               {true, 300},
                                               {60.5, 300}}) {
    preferences.setObject("verification-window", c.stored);
    EXPECT_EQ(preferences.verificationWindow(), c.expected) << c.stored.toString().toStdString();
  }

  struct TimeoutCase {
    QVariant stored;
    std::int64_t expected;
  };
  for (const auto& c : std::vector<TimeoutCase>{{10, 10},
                                                {-1, -1},
                                                {QString("45"), 45},
                                                {QString(" 12abc"), 12},
                                                {QString("abc"), 0},
                                                {7.9, 7},
                                                {QVariant(QByteArray("30")), 0},
                                                {QVariant(), 0}}) {
    preferences.setObject("clipboard-timeout", c.stored);
    EXPECT_EQ(preferences.clipboardTimeout(), c.expected) << c.stored.toString().toStdString();
  }

  preferences.setObject("language", 5);
  EXPECT_EQ(preferences.language(), "system");
  preferences.setObject("account-order-v1", QVariantList{"A", 3});
  EXPECT_EQ(preferences.accountOrder(), std::nullopt);
  preferences.setObject("account-order-v1", QStringList{});
  EXPECT_EQ(preferences.accountOrder(), std::nullopt);
  preferences.setObject("key-labels-v1", QString("[]"));
  EXPECT_EQ(preferences.keyLabels(), std::nullopt);  // a text is not data
  preferences.setObject("update-automatic-checks", QString("false"));
  EXPECT_TRUE(preferences.updateAutomaticChecks());  // only a truth value counts
  preferences.setUpdateAutomaticChecks(false);
  EXPECT_FALSE(preferences.updateAutomaticChecks());
}

TEST(Preferences, ValuesKeepTheirTypesInTheFile) {
  TemporaryDirectory directory;
  const QByteArray labels("[{\"id\":\"x\"}]\0\xff", 15);
  {
    Preferences preferences(fileIn(directory));
    preferences.setVerificationWindow(60);
    preferences.setObject("clipboard-timeout", QString("60"));
    preferences.setAccountOrder({"B", "A", "B"});
    preferences.setKeyLabels(labels);
    preferences.setCloudAutoBackup(true);
    preferences.setUpdateLastCheck(1'800'000'000.5);
    preferences.setLanguage("fr");
  }
  Preferences reopened(fileIn(directory));
  EXPECT_EQ(reopened.verificationWindow(), 60);
  EXPECT_EQ(reopened.object("clipboard-timeout").typeId(), QMetaType::QString);
  EXPECT_EQ(reopened.accountOrder(), (QStringList{"B", "A", "B"}));
  EXPECT_EQ(reopened.keyLabels(), labels);
  EXPECT_TRUE(reopened.cloudAutoBackup());
  EXPECT_EQ(reopened.updateLastCheck(), 1'800'000'000.5);
  EXPECT_EQ(reopened.language(), "fr");

  // A file that is not ours reads as empty rather than failing.
  QFile file(fileIn(directory));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("not json");
  file.close();
  Preferences broken(fileIn(directory));
  EXPECT_EQ(broken.language(), "system");
}

TEST(Preferences, EveryWriteSignalsItsKey) {
  TemporaryDirectory directory;
  Preferences preferences(fileIn(directory));
  QSignalSpy any(&preferences, &Preferences::changed);
  QSignalSpy language(&preferences, &Preferences::languageChanged);
  QSignalSpy window(&preferences, &Preferences::verificationWindowChanged);
  preferences.setLanguage("de");
  preferences.setLanguage("de");  // also when nothing changes
  preferences.setVerificationWindow(900);
  preferences.removeObject("verification-window");
  preferences.setObject("something-else", 1);
  EXPECT_EQ(language.count(), 2);
  EXPECT_EQ(window.count(), 2);
  ASSERT_EQ(any.count(), 5);
  EXPECT_EQ(any.at(4).at(0).toString(), "something-else");
}

}  // namespace
}  // namespace pelmora::testing
