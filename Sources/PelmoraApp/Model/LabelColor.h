#pragma once

#include <QColor>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace pelmora {

enum class ColorScheme { light, dark };

// sRGB components in 0...1.
struct RGB {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const RGB&) const = default;
};

// A label's colour: one of eight palette names, or "#" and six upper-case
// hexadecimal digits. Every LabelColor that exists holds one of these forms.
class LabelColor {
 public:
  // A palette name unchanged (exact, lower case), otherwise normalizedHex(text).
  static std::optional<LabelColor> fromRawValue(const QString& text);
  // The JSON form: one string. Throws vostrand::DecodingError(dataCorrupted,
  // "Invalid label color") for anything else.
  static LabelColor fromJSON(const QJsonValue& value);
  QJsonValue toJSON() const { return raw_; }

  // Trims white space, drops one leading "#", requires exactly six hexadecimal
  // digits; "#" and the digits in upper case.
  static std::optional<QString> normalizedHex(const QString& text);

  // The hexadecimal text of a colour chosen in a colour picker; none when it has no
  // sRGB form.
  static std::optional<QString> hex(const QColor& color);
  // The same for sRGB components: each clamped to 0...1 (below 0 or not a number: 0),
  // times 255 rounded half away from zero.
  static QString hex(double red, double green, double blue);

  static const LabelColor& orange();
  static const LabelColor& red();
  static const LabelColor& pink();
  static const LabelColor& purple();
  static const LabelColor& blue();
  static const LabelColor& teal();
  static const LabelColor& green();
  static const LabelColor& gold();
  // The eight palette colours in palette order.
  static const std::vector<LabelColor>& allCases();
  static const QSet<QString>& paletteNames();

  const QString& rawValue() const { return raw_; }
  bool isPalette() const;

  // The Dutch display name, a key of the string tables (pass it through L10n::tr).
  QString name() const;
  // The components of a custom colour; none for a palette colour.
  std::optional<RGB> rgb() const;
  // What to draw: a palette colour's fixed shade, or a custom colour adapted to a
  // contrast of at least 4.5:1 against the window background of the scheme.
  RGB components(ColorScheme scheme) const;
  QColor color(ColorScheme scheme) const;

  // Relative luminance of sRGB components.
  static double luminance(const RGB& rgb);
  // Moves a colour towards white (dark) or black (light) until it reaches the
  // contrast limit against that scheme's window background.
  static RGB adapted(const RGB& rgb, bool dark);

  bool operator==(const LabelColor& other) const { return raw_ == other.raw_; }

 private:
  explicit LabelColor(QString raw) : raw_(std::move(raw)) {}
  QString raw_;
};

}  // namespace pelmora
