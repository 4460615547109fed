// The feedback page's address: its language folder, its query items, and the
// system version read from os-release.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "PelmoraApp/Settings/FeedbackAddress.h"

namespace pelmora {
namespace {

// Dutch gets no language folder, while every other language here, German, French and Spanish
// included, falls back to the "en" folder. The query always has version, build and linux in that
// order, and the build is printed as given, zero or negative too.
TEST(FeedbackAddress, DutchHasNoLanguageFolderAndTheQueryKeepsItsOrder) {
  const struct {
    QString language;
    QString version;
    std::int64_t build;
    QString expected;
  } cases[] = {
      {"nl", "0.1.0", 7, "https://pelmora.org/articles/pelmora/feedback/?version=0.1.0&build=7&linux=12.0.0"},
      {"en", "0.1.0", 7, "https://pelmora.org/articles/en/pelmora/feedback/?version=0.1.0&build=7&linux=12.0.0"},
      {"de", "2.0", 0, "https://pelmora.org/articles/en/pelmora/feedback/?version=2.0&build=0&linux=12.0.0"},
      // Values that mean something in a query stay values.
      {"fr", "1.0&x=y+z %", -3,
       "https://pelmora.org/articles/en/pelmora/feedback/?version=1.0%26x%3Dy%2Bz%20%25&build=-3&linux=12.0.0"},
      {"es", QString::fromUtf8("\u2013"), 1, "https://pelmora.org/articles/en/pelmora/feedback/?version=%E2%80%93&build=1&linux=12.0.0"},
  };
  // The system version is passed in as "12.0.0", so the expected addresses do not depend on the
  // machine running the test.
  for (const auto& c : cases) {
    const QUrl url = FeedbackAddress::url(c.language, c.version, c.build, "12.0.0");
    // FullyEncoded shows the percent-escapes, so a "&", "=", "+", space or "%" inside a value
    // cannot pass for query syntax.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected) << c.language.toStdString();
    EXPECT_TRUE(url.isValid());
  }
}

// Parts are read as numbers ("04" gives 4), padded with zeros to three ("12" gives 12.0.0), cut
// after three, and cut at the first non-digit ("1b" gives 1). Quotes and a trailing CR are
// stripped, commented lines are skipped, and anything unreadable gives 0.0.0.
TEST(FeedbackAddress, SystemVersionIsThreeNumbersFromVersionID) {
  const struct {
    const char* osRelease;
    const char* version;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12.0.0"},
      {"NAME=Ubuntu\nVERSION_ID=22.04\n", "22.4.0"},
      {"VERSION_ID='3.19.1'\n", "3.19.1"},
      {"VERSION_ID=\"1.2.3.4\"\n", "1.2.3"},
      {"VERSION_ID=\"39\"\r\n", "39.0.0"},
      {"VERSION_ID=\"2024.1b\"\n", "2024.1.0"},
      {"VERSION_ID=\"rolling\"\n", "0.0.0"},
      {"# VERSION_ID=9\nID=arch\n", "0.0.0"},
      {"", "0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeedbackAddress::systemVersion(QString::fromUtf8(c.osRelease)), c.version) << c.osRelease;
  }
  // The running system gives the same shape.
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(FeedbackAddress::systemVersion()).hasMatch());
}

}  // namespace
}  // namespace pelmora
