// Display clean-up of outside names, and the shared monospaced fonts.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {
namespace {

TEST(SafeDisplay, CleansNamesFromOutside) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {" \t \u00A0 ", ""},
      {"\u200B\u202E\u00AD\uFEFF", ""},
      {"  twee   woorden  ", "twee woorden"},
      {"twee\u00A0woorden", "twee woorden"},
      {"twee\twoorden", "tweewoorden"},
      {"twee\nwoorden", "tweewoorden"},
      {"ev\u202Eil\u200Bagent", "evilagent"},
      {"a\u2028b", "a b"},  // a line separator is white space, not a format character
      // A sequence joined by zero-width joiners falls apart into its emoji.
      {"\U0001F469\u200D\U0001F4BB", "\U0001F469\U0001F4BB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeDisplay::text(c.input, 160), c.expected) << c.input;

  EXPECT_EQ(SafeDisplay::text(std::string(200, 'a'), 160), std::string(160, 'a'));
  EXPECT_EQ(SafeDisplay::text(std::string(160, 'a'), 160), std::string(160, 'a'));
  // Flags and skin-tone emoji count as one character and are never split.
  const std::string flag = "\U0001F1F3\U0001F1F1";
  const std::string wave = "\U0001F44B\U0001F3FD";
  std::string many;
  for (int i = 0; i < 100; ++i) many += (i % 2 ? flag : wave);
  const std::string cut = SafeDisplay::text(many, 3);
  EXPECT_EQ(cut, wave + flag + wave);
  EXPECT_EQ(SafeDisplay::text("abc", 0), "");
  EXPECT_EQ(SafeDisplay::text(QString::fromUtf8("  Bank\u200B  ing "), 160), QString("Bank ing"));
}

TEST(Style, MonospacedFontsInPixels) {
  const QFont& micro = Style::micro();
  const QFont& small = Style::smallMono();
  EXPECT_EQ(micro.pixelSize(), 10);
  EXPECT_EQ(micro.weight(), QFont::Medium);
  EXPECT_EQ(small.pixelSize(), 12);
  EXPECT_EQ(small.weight(), QFont::Normal);
  EXPECT_TRUE(QFontInfo(small).fixedPitch()) << QFontInfo(small).family().toStdString();
  const QString family = QFontInfo(small).family();
  EXPECT_TRUE(family == "JetBrains Mono" || family == "DejaVu Sans Mono") << family.toStdString();
  // Created once: every caller shares the same font.
  EXPECT_EQ(&Style::micro(), &micro);
}

}  // namespace
}  // namespace pelmora
