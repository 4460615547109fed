/*
 * Describes a label's colour: either one of eight named palette entries with fixed light and dark
 * components, or a custom "#RRGGBB" value. Raw values are checked by fromRawValue and fromJSON.
 * components returns the fixed palette values for a palette entry; a custom colour is instead
 * nudged toward black or white by bisection until it reaches 4.5:1 contrast with the app's light
 * or dark surface. name returns a localisation key, not translated text.
 */
#include "PelmoraApp/Model/LabelColor.h"

#include <array>
#include <cmath>

#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {
namespace {

// `name` is a key of the string tables, marked by L10n::key so that callers translate it when they
// show it.
struct PaletteEntry {
  const char* raw;
  const char* name;
  RGB light;
  RGB dark;
};

// Built once on first use. The order of the entries matters only for iteration, since lookups go
// by raw value.
const std::array<PaletteEntry, 8>& palette() {
  static const std::array<PaletteEntry, 8> entries{{
      {"orange", L10n::key("Oranje"), {0.72, 0.29, 0.16}, {0.91, 0.59, 0.39}},
      {"red", L10n::key("Rood"), {0.73, 0.20, 0.22}, {0.95, 0.43, 0.42}},
      {"pink", L10n::key("Roze"), {0.69, 0.22, 0.41}, {0.95, 0.53, 0.68}},
      {"purple", L10n::key("Paars"), {0.43, 0.28, 0.67}, {0.73, 0.59, 0.94}},
      {"blue", L10n::key("Blauw"), {0.19, 0.39, 0.70}, {0.48, 0.70, 0.96}},
      {"teal", L10n::key("Turquoise"), {0.12, 0.48, 0.48}, {0.42, 0.78, 0.76}},
      {"green", L10n::key("Groen"), {0.26, 0.50, 0.25}, {0.56, 0.78, 0.49}},
      {"gold", L10n::key("Geel"), {0.60, 0.42, 0.10}, {0.95, 0.73, 0.36}},
  }};
  return entries;
}

const PaletteEntry* paletteEntry(const QString& raw) {
  for (const auto& entry : palette()) {
    if (raw == QLatin1String(entry.raw)) return &entry;
  }
  return nullptr;
}

// The backgrounds against which a custom colour must stand out, and the minimum contrast ratio it
// has to reach.
constexpr RGB lightSurface{0.95, 0.92, 0.88};
constexpr RGB darkSurface{0.14, 0.14, 0.13};
constexpr double requiredContrast = 4.5;
// Sixteen halvings narrow the blend factor to within 1/65536.
constexpr int bisectionSteps = 16;

bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Clamps a component to 0...1 and rounds it to 0...255, with NaN giving 0: 0.5 gives 128, which is
// "80" in hex.
int channel(double v) {
  if (std::isnan(v) || v < 0) return 0;
  return static_cast<int>(std::lround(std::min(v, 1.0) * 255.0));
}

}  // namespace

// Surrounding space and a leading '#' are removed, then exactly six hex digits are required: "
// #a1b2c3 " gives "#A1B2C3", while "abc" or "#a1b2c3d" give none.
std::optional<QString> LabelColor::normalizedHex(const QString& text) {
  QString rest = QString::fromStdString(vostrand::Unicode::trimmed(text.toStdString()));
  if (rest.startsWith(u'#')) rest.remove(0, 1);
  if (rest.size() != 6) return std::nullopt;
  for (QChar c : rest) {
    if (!isHexDigit(c)) return std::nullopt;
  }
  return QStringLiteral("#") + rest.toUpper();
}

// A palette name must match exactly, so "Orange" is not one, while any six-digit hex text passes
// and is normalised.
std::optional<LabelColor> LabelColor::fromRawValue(const QString& text) {
  if (paletteEntry(text)) return LabelColor(text);
  if (auto hex = normalizedHex(text)) return LabelColor(*hex);
  return std::nullopt;
}

LabelColor LabelColor::fromJSON(const QJsonValue& value) {
  if (value.isString()) {
    if (auto color = fromRawValue(value.toString())) return *color;
  }
  throw vostrand::DecodingError(vostrand::DecodingError::dataCorrupted, "Invalid label color");
}

QString LabelColor::hex(double red, double green, double blue) {
  return QStringLiteral("#%1%2%3")
      .arg(channel(red), 2, 16, QLatin1Char('0'))
      .arg(channel(green), 2, 16, QLatin1Char('0'))
      .arg(channel(blue), 2, 16, QLatin1Char('0'))
      .toUpper();
}

std::optional<QString> LabelColor::hex(const QColor& color) {
  if (!color.isValid()) return std::nullopt;
  // Colours held in another model, such as HSV or CMYK, are converted to RGB first so that their
  // components can be read.
  const QColor rgb = (color.spec() == QColor::Rgb || color.spec() == QColor::ExtendedRgb) ? color : color.toRgb();
  if (!rgb.isValid()) return std::nullopt;
  return hex(rgb.redF(), rgb.greenF(), rgb.blueF());
}

// Each preset is a function-local static built once, so the returned reference stays valid for the
// whole run.
#define PELMORA_PRESET(function, raw)            \
  const LabelColor& LabelColor::function() {     \
    static const LabelColor color{QStringLiteral(raw)}; \
    return color;                                \
  }
PELMORA_PRESET(orange, "orange")
PELMORA_PRESET(red, "red")
PELMORA_PRESET(pink, "pink")
PELMORA_PRESET(purple, "purple")
PELMORA_PRESET(blue, "blue")
PELMORA_PRESET(teal, "teal")
PELMORA_PRESET(green, "green")
PELMORA_PRESET(gold, "gold")
#undef PELMORA_PRESET

const std::vector<LabelColor>& LabelColor::allCases() {
  // Listed in the same order as the palette table.
  static const std::vector<LabelColor> all{orange(), red(), pink(), purple(), blue(), teal(), green(), gold()};
  return all;
}

const QSet<QString>& LabelColor::paletteNames() {
  static const QSet<QString> names = [] {
    QSet<QString> out;
    for (const auto& entry : palette()) out.insert(QLatin1String(entry.raw));
    return out;
  }();
  return names;
}

bool LabelColor::isPalette() const { return paletteEntry(raw_) != nullptr; }

// A custom colour shares one generic name key, whatever its value.
QString LabelColor::name() const {
  if (const auto* entry = paletteEntry(raw_)) return QString::fromUtf8(entry->name);
  return QString::fromUtf8(L10n::key("Eigen kleur"));
}

std::optional<RGB> LabelColor::rgb() const {
  if (!raw_.startsWith(u'#')) return std::nullopt;
  bool ok = false;
  // A raw value with fewer or more than six hex digits still parses if it is valid hex; values
  // from normalizedHex always have exactly six.
  const uint value = QStringView(raw_).mid(1).toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return RGB{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

double LabelColor::luminance(const RGB& rgb) {
  // The standard sRGB relative luminance: each channel is linearised, then weighted toward green,
  // which the eye sees best.
  auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(rgb.red) + 0.7152 * linear(rgb.green) + 0.0722 * linear(rgb.blue);
}

RGB LabelColor::adapted(const RGB& rgb, bool dark) {
  const double background = luminance(dark ? darkSurface : lightSurface);
  // Contrast is (lighter + 0.05) / (darker + 0.05), so this is the brightest luminance allowed on
  // the light surface and the dimmest allowed on the dark one. For a background luminance of 0.8,
  // the light limit is 0.85 / 4.5 − 0.05 ≈ 0.139.
  const double limit =
      dark ? (background + 0.05) * requiredContrast - 0.05 : (background + 0.05) / requiredContrast - 0.05;
  const double own = luminance(rgb);
  // A colour that already has enough contrast is returned unchanged.
  if (dark ? own >= limit : own <= limit) return rgb;
  const double end = dark ? 1.0 : 0.0;
  auto candidate = [&](double f) {
    return RGB{rgb.red + (end - rgb.red) * f, rgb.green + (end - rgb.green) * f, rgb.blue + (end - rgb.blue) * f};
  };
  double low = 0;
  double high = 1;
  // Blends toward black on the light surface and toward white on the dark one. Each step keeps the
  // half in which the limit is crossed, with `high` on the side that meets it.
  for (int step = 0; step < bisectionSteps; ++step) {
    const double mid = (low + high) / 2;
    const double l = luminance(candidate(mid));
    if (dark ? l < limit : l > limit) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // Returning `high` rather than the midpoint gives the blend that meets the limit, at the cost of
  // moving at most 1/65536 further than needed.
  return candidate(high);
}

RGB LabelColor::components(ColorScheme scheme) const {
  const bool dark = scheme == ColorScheme::dark;
  if (const auto* entry = paletteEntry(raw_)) return dark ? entry->dark : entry->light;
  if (const auto own = rgb()) return adapted(*own, dark);
  // A value that is neither a palette name nor readable hex gets the same components as the orange
  // entry.
  return dark ? RGB{0.91, 0.59, 0.39} : RGB{0.72, 0.29, 0.16};
}

QColor LabelColor::color(ColorScheme scheme) const {
  const RGB c = components(scheme);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
}

}  // namespace pelmora
