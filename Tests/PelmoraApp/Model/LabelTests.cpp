// Label colours (text forms, shades, contrast adaptation, picker colours) and the
// JSON form of labels.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "PelmoraApp/Model/KeyLabel.h"
#include "PelmoraApp/Model/LabelColor.h"
#include "VostrandCore/Foundation/DecodingError.h"

namespace pelmora {
namespace {

// Palette names are accepted only in lower case. Hex needs exactly six ASCII hex digits, with or
// without one leading '#'. Surrounding whitespace, including a non-breaking space, is trimmed, and
// the stored form is always '#' plus upper case.
TEST(LabelColor, TextForms) {
  struct Case {
    QString text;
    std::optional<QString> raw;
  };
  const std::vector<Case> cases{
      {"blue", "blue"},         {"gold", "gold"},           {"BLUE", std::nullopt}, {"Orange", std::nullopt},
      {"#0a0B0c", "#0A0B0C"},   {"0a0b0c", "#0A0B0C"},      {"##0a0b0c", std::nullopt},
      {"#0a0b0", std::nullopt}, {"#0a0b0c0", std::nullopt}, {" \n#a1b2c3\u00A0 ", "#A1B2C3"},
      {"facade", "#FACADE"},    {"#gggggg", std::nullopt},  {"", std::nullopt},       {"#１２３４５６", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto color = LabelColor::fromRawValue(c.text);
    // A failed parse becomes nullopt and a success becomes its raw value, so valid and invalid
    // cases share one comparison. The input text is printed on failure.
    EXPECT_EQ(color ? std::optional<QString>(color->rawValue()) : std::nullopt, c.raw) << c.text.toStdString();
  }
  // The palette has eight entries, in a fixed order from orange to gold.
  EXPECT_EQ(LabelColor::allCases().size(), 8u);
  EXPECT_EQ(LabelColor::allCases().front(), LabelColor::orange());
  EXPECT_EQ(LabelColor::allCases().back(), LabelColor::gold());
  EXPECT_TRUE(LabelColor::paletteNames().contains("teal"));
}

TEST(LabelColor, JSONForm) {
  EXPECT_EQ(LabelColor::fromJSON(QJsonValue("teal")), LabelColor::teal());
  try {
    LabelColor::fromJSON(QJsonValue("tael"));
    FAIL() << "a misspelt name decoded";
  } catch (const vostrand::DecodingError& error) {
    // A string that names no palette colour is reported as corrupted data, not as a type mismatch.
    EXPECT_EQ(error.kind(), vostrand::DecodingError::dataCorrupted);
    EXPECT_STREQ(error.what(), "Invalid label color");
  }
  // A non-string JSON value is rejected too.
  EXPECT_THROW(LabelColor::fromJSON(QJsonValue(3)), vostrand::DecodingError);
  // The JSON form is the normalised raw value, so lower-case input comes back in upper case.
  EXPECT_EQ(LabelColor::fromRawValue("#abcdef")->toJSON(), QJsonValue("#ABCDEF"));
}

TEST(LabelColor, NamesAndComponents) {
  EXPECT_EQ(LabelColor::teal().name(), "Turquoise");
  // Any hex colour outside the palette reports the fixed custom name.
  EXPECT_EQ(LabelColor::fromRawValue("#A0B1C2")->name(), "Eigen kleur");
  // Components are the hex bytes divided by 255: 0xFF gives 1.0 and 0x80 gives 128/255.
  const auto rgb = LabelColor::fromRawValue("#FF8000")->rgb();
  ASSERT_TRUE(rgb);
  EXPECT_DOUBLE_EQ(rgb->red, 1.0);
  EXPECT_DOUBLE_EQ(rgb->green, 128.0 / 255.0);
  EXPECT_DOUBLE_EQ(rgb->blue, 0.0);
  // Only custom colours carry RGB components; palette colours return none.
  EXPECT_FALSE(LabelColor::purple().rgb());
  // Palette colours are never adapted.
  EXPECT_EQ(LabelColor::purple().components(ColorScheme::dark), (RGB{0.73, 0.59, 0.94}));
  EXPECT_EQ(LabelColor::purple().components(ColorScheme::light), (RGB{0.43, 0.28, 0.67}));
}

// Custom colours are moved towards the scheme's contrast limit only when they fall short. In the
// light scheme, blue and black stay as they are while white is scaled down to grey. In the dark
// scheme, yellow and white stay while black and blue are lifted.
TEST(LabelColor, CustomColoursReachTheContrastLimit) {
  struct Case {
    const char* hex;
    ColorScheme scheme;
    RGB expected;
  };
  const std::vector<Case> cases{
      {"#0000FF", ColorScheme::light, {0, 0, 1}},
      {"#FFFFFF", ColorScheme::light, {0.4192, 0.4192, 0.4192}},
      {"#000000", ColorScheme::light, {0, 0, 0}},
      {"#FFFF00", ColorScheme::dark, {1, 1, 0}},
      {"#FFFFFF", ColorScheme::dark, {1, 1, 1}},
      {"#000000", ColorScheme::dark, {0.5396, 0.5396, 0.5396}},
      {"#0000FF", ColorScheme::dark, {0.4782, 0.4782, 1.0}},
  };
  for (const auto& c : cases) {
    const RGB shade = LabelColor::fromRawValue(c.hex)->components(c.scheme);
    EXPECT_NEAR(shade.red, c.expected.red, 5e-4) << c.hex;
    EXPECT_NEAR(shade.green, c.expected.green, 5e-4) << c.hex;
    EXPECT_NEAR(shade.blue, c.expected.blue, 5e-4) << c.hex;
    // Both limits come from the contrast ratio (L1 + 0.05) / (L2 + 0.05) at 4.5 against the
    // scheme's background. The light limit is the highest luminance that still reaches 4.5 against
    // the light background. The dark limit is the lowest luminance that does so against the dark
    // background.
    const double limitLight = (LabelColor::luminance({0.95, 0.92, 0.88}) + 0.05) / 4.5 - 0.05;
    const double limitDark = (LabelColor::luminance({0.14, 0.14, 0.13}) + 0.05) * 4.5 - 0.05;
    if (c.scheme == ColorScheme::light) {
      EXPECT_LE(LabelColor::luminance(shade), limitLight) << c.hex;
    } else {
      EXPECT_GE(LabelColor::luminance(shade), limitDark) << c.hex;
    }
  }
}

TEST(LabelColor, HexOfPickerColours) {
  // Components are clamped to 0–1 before scaling: 1.2 gives FF, 0.5 × 255 = 127.5 rounds to 80,
  // and -0.1 gives 00.
  EXPECT_EQ(LabelColor::hex(1.2, 0.5, -0.1), "#FF8000");
  // A NaN component is written as 00.
  EXPECT_EQ(LabelColor::hex(std::nan(""), 1.0, 0.0), "#00FF00");
  EXPECT_EQ(LabelColor::hex(QColor(0x12, 0xAB, 0xEF)), "#12ABEF");
  EXPECT_EQ(LabelColor::hex(QColor::fromHsvF(0.0f, 1.0f, 1.0f)), "#FF0000");
  EXPECT_EQ(LabelColor::hex(QColor::fromRgbF(1.2f, 0.5f, -0.1f)), "#FF8000");
  // An invalid QColor has no hex form.
  EXPECT_EQ(LabelColor::hex(QColor()), std::nullopt);
}

TEST(KeyLabel, JSONFormAndEquality) {
  const auto id = *vostrand::UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  const KeyLabel label{id, "Werk", *LabelColor::fromRawValue("#a1b2c3")};
  const QJsonObject json = label.toJSON();
  // Label ids are written in upper case, whatever case they were parsed from.
  EXPECT_EQ(json.value("id").toString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(json.value("color").toString(), "#A1B2C3");
  EXPECT_EQ(KeyLabel::fromJSON(json), label);

  // Unknown keys such as "extra" are ignored when decoding.
  const auto decoded = KeyLabel::decodeList(
      R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Werk","color":"#a1b2c3","extra":1}])");
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], label);  // the colour reads back in upper case

  // These inputs are rejected, in order: a missing colour, a malformed id, a non-string name, an
  // unknown palette name, a top-level object instead of an array, and text that is not JSON.
  for (const char* bad : {R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Werk"}])",
                          R"([{"id":"nope","name":"Werk","color":"red"}])",
                          R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":1,"color":"red"}])",
                          R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","color":"rose"}])",
                          R"({"id":"x"})", "not json"}) {
    EXPECT_THROW(KeyLabel::decodeList(bad), vostrand::DecodingError) << bad;
  }

  KeyLabel renamed = label;
  renamed.name = "Prive";
  EXPECT_NE(renamed, label);
  // A list round trip keeps every entry and its order.
  EXPECT_EQ(KeyLabel::decodeList(KeyLabel::encodeList({label, renamed})), (std::vector<KeyLabel>{label, renamed}));
}

}  // namespace
}  // namespace pelmora
