/*
 * Tests for the look layer: theme colours and how the colour scheme is resolved, motion curves and
 * reduce motion, desktop settings read from a settings portal on the session bus, symbol icons,
 * the bundled monospace font, and prepared text layout. Every test runs inside the one application
 * object that the fixture's suite setup creates, with its private preferences store. PortalFixture
 * registers a FakePortal object and service name on the session bus in SetUp and removes both in
 * TearDown, so a DesktopSettings built in between finds it; without a session bus those tests
 * skip. Several tests change the shared Motion's reduce-motion preference, some through MotionOff,
 * which restores it when its scope ends.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QThread>
#include <QWidget>

#include <memory>


#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Look/DesktopSettings.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/PreparedText.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {
namespace {

using uitest::distance;

class UIFoundation : public ::testing::Test {
 protected:
  // The application has to exist before any test builds widgets, pixmaps or fonts, so it is
  // created once for the whole suite.
  static void SetUpTestSuite() { uitest::application(); }
};

// ---------------------------------------------------------------- theme

TEST_F(UIFoundation, ColourPairsAreTheDesignsSRGBValues) {
  // Each entry holds what Theme returns for the light and dark schemes, next to the values the
  // design expects for them.
  struct Pair {
    QColor light, dark;
    QColor expectedLight, expectedDark;
  };
  // Opaque colours from fractions; distance compares the 8-bit channels, alpha included, so the
  // limit of 0 below demands an exact match after rounding.
  const auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); };
  // The hairline pair is translucent black and white at 12% alpha, so its alpha has to match as
  // well.
  const Pair pairs[] = {
      {Theme::accent(ColorScheme::light), Theme::accent(ColorScheme::dark), rgb(0.72, 0.29, 0.16), rgb(0.91, 0.59, 0.39)},
      {Theme::muted(ColorScheme::light), Theme::muted(ColorScheme::dark), rgb(0.47, 0.44, 0.41), rgb(0.64, 0.61, 0.56)},
      {Theme::surface(ColorScheme::light), Theme::surface(ColorScheme::dark), rgb(0.95, 0.92, 0.88), rgb(0.14, 0.14, 0.13)},
      {Theme::hairline(ColorScheme::light), Theme::hairline(ColorScheme::dark), QColor::fromRgbF(0, 0, 0, 0.12f),
       QColor::fromRgbF(1, 1, 1, 0.12f)},
  };
  for (const Pair& p : pairs) {
    EXPECT_LE(distance(p.light, p.expectedLight), 0);
    EXPECT_LE(distance(p.dark, p.expectedDark), 0);
  }
  // The palette is built from the same colours: its Window role is the surface colour and its
  // Highlight role is the accent colour.
  EXPECT_EQ(Theme::palette(ColorScheme::dark).color(QPalette::Window), Theme::surface(ColorScheme::dark));
  EXPECT_EQ(Theme::palette(ColorScheme::light).color(QPalette::Highlight), Theme::accent(ColorScheme::light));
}

TEST_F(UIFoundation, AppearanceResolvesOverTheDesktopAndThePalette) {
  QPalette darkPalette;
  darkPalette.setColor(QPalette::Window, QColor(30, 30, 30));
  QPalette lightPalette;
  lightPalette.setColor(QPalette::Window, QColor(240, 240, 240));
  // A stored appearance string, what the desktop reports (or nothing), and the palette to fall
  // back on.
  struct Case {
    QString stored;
    std::optional<ColorScheme> desktop;
    const QPalette* palette;
    ColorScheme expected;
  };
  // An explicit "light" or "dark" wins over both the desktop and the palette. "system" takes the
  // desktop's scheme when it is known; otherwise it goes by the palette's window colour (grey 30
  // gives dark, 240 gives light). Unrecognised strings such as "Dark" or "" behave like "system".
  const Case cases[] = {
      {"light", ColorScheme::dark, &darkPalette, ColorScheme::light},
      {"dark", ColorScheme::light, &lightPalette, ColorScheme::dark},
      {"system", ColorScheme::dark, &lightPalette, ColorScheme::dark},
      {"system", ColorScheme::light, &darkPalette, ColorScheme::light},
      {"system", std::nullopt, &darkPalette, ColorScheme::dark},
      {"system", std::nullopt, &lightPalette, ColorScheme::light},
      {"Dark", std::nullopt, &lightPalette, ColorScheme::light},  // not one of the three: follows the system
      {"", std::nullopt, &darkPalette, ColorScheme::dark},
  };
  for (const Case& c : cases) {
    // The stored string is streamed with the check, so a failure names its case.
    EXPECT_EQ(Theme::resolve(appearanceFromString(c.stored), c.desktop, *c.palette), c.expected)
        << c.stored.toStdString();
  }
}

TEST_F(UIFoundation, ThemeFollowsTheAppearancePreferenceAndBlendsWithMotion) {
  testing::TemporaryDirectory dir;
  Preferences preferences(QString::fromStdString((dir.path() / "p.conf").string()));
  preferences.setAppearance(QStringLiteral("light"));
  // With no desktop settings, only the appearance preference decides the scheme.
  Theme theme(nullptr);
  theme.followPreferences(&preferences);
  ASSERT_EQ(theme.scheme(), ColorScheme::light);

  {
    // With reduce motion on inside this block, the switch to dark lands at once and schemeChanged
    // fires exactly once.
    uitest::MotionOff off;
    QSignalSpy schemes(&theme, &Theme::schemeChanged);
    preferences.setAppearance(QStringLiteral("dark"));
    EXPECT_EQ(theme.scheme(), ColorScheme::dark);
    ASSERT_EQ(schemes.count(), 1);
    // Motion off: the new colours are there at once.
    EXPECT_EQ(theme.colors().surface, Theme::surface(ColorScheme::dark));
  }

  // Motion is turned on, so the switch back to light blends instead of jumping.
  Motion::shared().setReduceMotionPreference(false);
  preferences.setAppearance(QStringLiteral("light"));
  // The scheme changes at once, while the colours still start from dark.
  EXPECT_EQ(theme.scheme(), ColorScheme::light);
  // With motion the colours travel from dark to light over 0.32 s.
  EXPECT_NE(theme.colors().surface, Theme::surface(ColorScheme::light));
  // The first wait sees a colour between the two ends, and the second sees it arrive exactly at
  // light; both allow 2000 ms for a 320 ms change.
  EXPECT_TRUE(uitest::waitUntil([&] { return distance(theme.colors().surface, Theme::surface(ColorScheme::dark)) > 0 &&
                               distance(theme.colors().surface, Theme::surface(ColorScheme::light)) > 0; }, 2000));
  EXPECT_TRUE(uitest::waitUntil([&] { return theme.colors().surface == Theme::surface(ColorScheme::light); }, 2000)) << "theme.colors().surface";
}

TEST_F(UIFoundation, SchemeOverrideHoldsForASubtree) {
  QWidget outer;
  auto* inner = new QWidget(&outer);
  auto* leaf = new QWidget(inner);
  // No widget in the chain has an override, so nothing is returned.
  EXPECT_FALSE(Theme::schemeOverride(leaf).has_value());
  // An override on a widget holds for all of its descendants.
  Theme::setSchemeOverride(&outer, ColorScheme::dark);
  EXPECT_EQ(Theme::schemeFor(leaf), ColorScheme::dark);
  EXPECT_EQ(Theme::colorsFor(leaf).accent, Theme::accent(ColorScheme::dark));
  // The nearest override up the chain wins: inner's light hides outer's dark for leaf, while outer
  // itself stays dark.
  Theme::setSchemeOverride(inner, ColorScheme::light);
  EXPECT_EQ(Theme::schemeFor(leaf), ColorScheme::light);
  EXPECT_EQ(Theme::schemeFor(&outer), ColorScheme::dark);
  // Clearing inner's override lets leaf fall back to outer's.
  Theme::setSchemeOverride(inner, std::nullopt);
  EXPECT_EQ(Theme::schemeFor(leaf), ColorScheme::dark);
}

// ---------------------------------------------------------------- motion

TEST_F(UIFoundation, MotionCurvesHaveTheirLengths) {
  EXPECT_EQ(Motion::durationMs(Motion::hover), 160);
  EXPECT_EQ(Motion::durationMs(Motion::colorScheme), 320);
  EXPECT_EQ(Motion::easing(Motion::hover).type(), QEasingCurve::OutCubic);
  EXPECT_EQ(Motion::easing(Motion::colorScheme).type(), QEasingCurve::InOutCubic);

  // The spring of response 0.34 s and damping fraction 0.9: hardly any
  // overshoot, settled within a few tenths of a second.
  const int springMs = Motion::durationMs(Motion::section);
  // The spring's length is derived from its curve, so only a range is checked.
  EXPECT_GE(springMs, 350);
  EXPECT_LE(springMs, 600);
  EXPECT_DOUBLE_EQ(Motion::springValue(0), 0.0);
  double peak = 0;
  // The spring is sampled every 5 ms over the first second; its peak must overshoot 1, but by less
  // than 1%.
  for (int ms = 0; ms <= 1000; ms += 5) peak = std::max(peak, Motion::springValue(ms / 1000.0));
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 1.01);
  // At the reported duration the value lies within 0.001 of its end.
  EXPECT_NEAR(Motion::springValue(springMs / 1000.0), 1.0, 0.001);
  EXPECT_NEAR(Motion::springValue(Motion::kSpringResponse / 2), 0.9, 0.1);
  // The eased curve for a section must start at exactly 0 and end at exactly 1.
  const QEasingCurve curve = Motion::easing(Motion::section);
  EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0.0);
  EXPECT_DOUBLE_EQ(curve.valueForProgress(1), 1.0);
}

TEST_F(UIFoundation, ReduceMotionMakesEveryChangeLandAtOnce) {
  // A private Motion with no desktop settings, so only its own preference counts.
  Motion motion(nullptr);
  QObject owner;
  std::vector<double> seen;
  motion.setReduceMotionPreference(true);
  // With reduce motion on, animate calls the callback once with the end value and returns no
  // animation.
  EXPECT_EQ(motion.animate(&owner, Motion::section, 0, 10, [&](double v) { seen.push_back(v); }), nullptr);
  EXPECT_EQ(seen, std::vector<double>{10});

  seen.clear();
  motion.setReduceMotionPreference(false);
  // With it off, an animation is returned; the callback sees several values and finally exactly
  // 10.
  QVariantAnimation* animation = motion.animate(&owner, Motion::hover, 0, 10, [&](double v) { seen.push_back(v); });
  ASSERT_NE(animation, nullptr);
  EXPECT_TRUE(uitest::waitUntil([&] { return !seen.empty() && seen.back() == 10.0; }, 2000));
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(UIFoundation, ReduceMotionFollowsItsPreference) {
  testing::TemporaryDirectory dir;
  Preferences preferences(QString::fromStdString((dir.path() / "p.conf").string()));
  Motion motion(nullptr);
  motion.followPreferences(&preferences);
  // A fresh preferences file and no desktop settings leave reduce motion off.
  EXPECT_FALSE(motion.reduceMotion());
  QSignalSpy changes(&motion, &Motion::reduceMotionChanged);
  // The preference is stored under Motion's own key; each write flips reduceMotion at once, and
  // the two flips give two signals.
  preferences.setObject(QString::fromLatin1(Motion::kReduceMotionPreference), true);
  EXPECT_TRUE(motion.reduceMotion());
  preferences.setObject(QString::fromLatin1(Motion::kReduceMotionPreference), false);
  EXPECT_FALSE(motion.reduceMotion());
  EXPECT_EQ(changes.count(), 2);
}

// ---------------------------------------------------------------- desktop settings

// A stand-in for the settings portal on the session bus. It is served from
// the test's own connection: Qt answers such calls in-process, while its
// change signals still travel through the bus daemon.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // Read and change join the group and the key with one space to form this key.
  QVariantMap values;  // "group key" → value

 public slots:
  // An unknown setting is answered with a NotFound D-Bus error; once sendErrorReply is called, the
  // returned empty value is not sent.
  QDBusVariant Read(const QString& group, const QString& key) {
    const QString name = group + QLatin1Char(' ') + key;
    if (!values.contains(name)) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), name);
      return {};
    }
    // The portal's Read wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(name))));
  }

  // The store is updated first, so a Read made after the signal arrives sees the new value.
  void change(const QString& group, const QString& key, const QVariant& value) {
    values.insert(group + QLatin1Char(' ') + key, value);
    emit SettingChanged(group, key, QDBusVariant(value));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

class PortalFixture : public UIFoundation {
 protected:
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run under with-test-services.sh)";
    portal_ = std::make_unique<FakePortal>();
    // Initial values: colour scheme 1, which the portal uses for dark, and animations off.
    portal_->values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), QVariant::fromValue(uint(1)));
    portal_->values.insert(QStringLiteral("org.gnome.desktop.interface enable-animations"), false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Every slot and signal is exported, so Read can be called over the bus and SettingChanged is
    // broadcast.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get(),
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    // Owning the portal's service name is what makes calls addressed to it reach this object.
    ASSERT_TRUE(bus.registerService(kPortalService));
  }

  void TearDown() override {
    // SetUp skipped before creating the portal, so there is nothing to undo.
    if (!portal_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name and object are released before the portal is destroyed, so later tests, such as
    // WithoutAPortalNothingIsKnown, find no portal.
    bus.unregisterService(kPortalService);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    portal_.reset();
  }

  void change(const QString& group, const QString& key, const QVariant& value) { portal_->change(group, key, value); }

  std::unique_ptr<FakePortal> portal_;
};

TEST_F(PortalFixture, DesktopSchemeAndAnimationsComeFromThePortal) {
  // DesktopSettings reads both values when it is constructed: 1 gives dark, and false disables
  // animations.
  DesktopSettings desktop(QDBusConnection::sessionBus());
  EXPECT_EQ(desktop.colorScheme(), ColorScheme::dark);
  EXPECT_EQ(desktop.animationsEnabled(), false);

  Theme theme(&desktop);
  EXPECT_EQ(theme.scheme(), ColorScheme::dark);
  // A Motion built on the desktop settings reduces motion when animations are off.
  Motion motion(&desktop);
  EXPECT_TRUE(motion.reduceMotion());

  // Turns reduce motion on in the shared Motion, so the theme's scheme switch lands at once; the
  // local motion object here is separate.
  uitest::MotionOff off;
  QSignalSpy motionChanges(&motion, &Motion::reduceMotionChanged);
  // Value 2 means light; the change signal travels through the bus daemon, so the test waits for
  // it.
  change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
  EXPECT_TRUE(uitest::waitUntil([&] { return theme.scheme() == ColorScheme::light; }, 3000)) << "theme.scheme()";
  change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
  EXPECT_TRUE(uitest::waitUntil([&] { return desktop.animationsEnabled() == std::optional<bool>(true); }, 3000)) << "desktop.animationsEnabled()";
  EXPECT_FALSE(motion.reduceMotion());
  // Turning animations on clears reduce motion, and the signal fires exactly once.
  EXPECT_EQ(motionChanges.count(), 1);

  // "No preference" hands the choice back to the palette.
  change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(0)));
  EXPECT_TRUE(uitest::waitUntil([&] { return !desktop.colorScheme().has_value(); }, 3000));
}

TEST_F(UIFoundation, WithoutAPortalNothingIsKnown) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  // The fixture's TearDown has released the name, so a registered portal here would make the test
  // meaningless.
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalService).value());
  DesktopSettings desktop(QDBusConnection::sessionBus());
  EXPECT_FALSE(desktop.colorScheme().has_value());
  EXPECT_FALSE(desktop.animationsEnabled().has_value());
  Motion motion(&desktop);
  // With nothing known from the desktop, reduce motion stays off.
  EXPECT_FALSE(motion.reduceMotion());
}

TEST_F(UIFoundation, PortalValuesAreReadAsThePortalEncodesThem) {
  EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(QVariant::fromValue(uint(1))), ColorScheme::dark);
  EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(QVariant::fromValue(uint(2))), ColorScheme::light);
  EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(QVariant::fromValue(uint(0))), std::nullopt);
  // A string is not the portal's encoding, so it yields no scheme.
  EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(QVariant(QStringLiteral("dark"))), std::nullopt);
  // A value wrapped in two QDBusVariant layers, as the portal's Read returns it, is unwrapped down
  // to the uint.
  EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(QVariant::fromValue(QDBusVariant(QVariant::fromValue(
                QDBusVariant(QVariant::fromValue(uint(1))))))),
            ColorScheme::dark);
  EXPECT_EQ(DesktopSettings::animationsFromGnome(QVariant(false)), false);
  // The GNOME setting must be a bool; the integer 1 gives nothing.
  EXPECT_EQ(DesktopSettings::animationsFromGnome(QVariant(1)), std::nullopt);
  // The KDE value is a number: 0 turns animations off, and a nonzero value such as 0.5 turns them
  // on.
  EXPECT_EQ(DesktopSettings::animationsFromKde(QVariant(0.0)), false);
  EXPECT_EQ(DesktopSettings::animationsFromKde(QVariant(0.5)), true);
}

// ---------------------------------------------------------------- symbols

TEST_F(UIFoundation, EverySymbolOfTheInterfaceHasAnIcon) {
  // The symbols the main window, code list, panel and controls name.
  const char* const named[] = {"key.horizontal", "exclamationmark.shield", "plus", "magnifyingglass", "xmark",
                               "arrow.up.arrow.down", "gearshape", "checkmark", "brain", "chevron.down", "pencil",
                               "lock.fill", "lock.open", "arrow.up", "arrow.down", "trash",
                               "chevron.up.chevron.down", "calendar.badge.clock"};
  for (const char* name : named) {
    EXPECT_TRUE(Symbols::names().contains(QString::fromLatin1(name))) << name;
  }
  // Every listed symbol, not only the named ones, must map to a resource that parses as SVG.
  for (const QString& name : Symbols::names()) {
    const QString path = Symbols::resourcePath(name);
    ASSERT_FALSE(path.isEmpty()) << name.toStdString();
    // Drawing once registers the resources; then the file must be there and valid.
    (void)Symbols::pixmap(name, 10, Symbols::Weight::regular, Qt::black);
    QSvgRenderer renderer(path);
    EXPECT_TRUE(renderer.isValid()) << name.toStdString();
  }
  EXPECT_TRUE(Symbols::resourcePath(QStringLiteral("no.such.symbol")).isEmpty());
  // The icon licence must sit in the source tree given by PELMORA_SOURCE_DIR.
  EXPECT_TRUE(QFile::exists(QStringLiteral("%1/Resources/Icons/LICENSE").arg(qEnvironmentVariable("PELMORA_SOURCE_DIR"))));
}

TEST_F(UIFoundation, SymbolsAreTintedSizedAndWeighted) {
  const QColor tint = QColor::fromRgbF(0.72f, 0.29f, 0.16f);
  const QPixmap regular = Symbols::pixmap(QStringLiteral("checkmark"), 10, Symbols::Weight::regular, tint);
  // Here the pixmap is 5 pixels larger than the size asked for: 10 gives 15×15, and 9 gives 14×14
  // below.
  EXPECT_EQ(regular.size(), QSize(15, 15));
  const QImage image = regular.toImage().convertToFormat(QImage::Format_ARGB32);
  int opaque = 0;
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Fully transparent pixels count neither as ink nor against the tint.
      if (c.alpha() == 0) continue;
      ++inked;
      // Every well-covered pixel is the tint (faint edges lose precision).
      if (c.alpha() >= 128) {
        ++opaque;
        // Only the colour is compared, since alpha varies with coverage; a tolerance of 6 out of
        // 255 absorbs rounding.
        EXPECT_LE(distance(QColor(c.red(), c.green(), c.blue()), tint), 6) << x << "," << y;
      }
    }
  }
  // At least six well-covered pixels, so a blank pixmap cannot pass.
  EXPECT_GT(opaque, 5);

  const QImage bold =
      Symbols::pixmap(QStringLiteral("checkmark"), 10, Symbols::Weight::bold, tint).toImage().convertToFormat(QImage::Format_ARGB32);
  int boldInked = 0;
  for (int y = 0; y < bold.height(); ++y)
    for (int x = 0; x < bold.width(); ++x) boldInked += bold.pixelColor(x, y).alpha() > 0;
  // The bold weight must cover more pixels than the regular one at the same size.
  EXPECT_GT(boldInked, inked);

  EXPECT_EQ(Symbols::pixmap(QStringLiteral("chevron.up.chevron.down"), 9, Symbols::Weight::medium, tint).size(),
            QSize(14, 14));
  // An unknown symbol draws nothing.
  const QImage none =
      Symbols::pixmap(QStringLiteral("no.such.symbol"), 10, Symbols::Weight::regular, tint).toImage();
  // Every pixel must be fully transparent; the assertion stops at the first one that is not.
  for (int y = 0; y < none.height(); ++y)
    for (int x = 0; x < none.width(); ++x) ASSERT_EQ(none.pixelColor(x, y).alpha(), 0);
}

// ---------------------------------------------------------------- font

TEST_F(UIFoundation, TheBundleCarriesJetBrainsMono) {
  // The fonts are looked up in the built bundle's Resources folder under the binary directory.
  const QString resources = QString::fromStdString(
      (testing::binaryDir() / "Pelmora.app" / "Contents" / "Resources").string());
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold"}) {
    EXPECT_TRUE(QFile::exists(resources + QStringLiteral("/JetBrainsMono-%1.ttf").arg(QLatin1String(face)))) << face;
  }
  // loadFontsFrom returns the family names it registered.
  EXPECT_TRUE(FontLoader::loadFontsFrom(resources).contains(QStringLiteral("JetBrains Mono")));
  EXPECT_EQ(FontLoader::monospaceFamily(), QStringLiteral("JetBrains Mono"));
  const QFont font = FontLoader::monospaceFont(12, QFont::Medium);
  // The size is given in pixels, not points.
  EXPECT_EQ(font.pixelSize(), 12);
  // QFontInfo reports the font actually matched, so a fallback family would fail here.
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("JetBrains Mono"));
  EXPECT_TRUE(QFontInfo(font).fixedPitch());

  testing::TemporaryDirectory empty;
  // A folder with no fonts yields no families.
  EXPECT_TRUE(FontLoader::loadFontsFrom(QString::fromStdString(empty.path().string())).isEmpty());
}

// ---------------------------------------------------------------- prepared text

// Lines laid out lately are shared by every prepared text, looked up by font
// and text: a card's code scaled to fit, or the tray panel's smaller code,
// never takes the layout of the same text in another font; and a text whose
// font alone changes (a card narrowed after its code was drawn) is laid out
// again. Each line is as wide as its own font makes it.
TEST_F(UIFoundation, PreparedTextIsLaidOutInItsOwnFont) {
  const QString code = QStringLiteral("0123 4567");
  const QFont fonts[] = {FontLoader::monospaceFont(27), FontLoader::monospaceFont(22), FontLoader::monospaceFont(15),
                         QFont(QStringLiteral("DejaVu Sans"), 12)};
  for (const QFont& font : fonts) {
    // A fresh object for each font gives the baseline width.
    PreparedText fresh;
    fresh.setText(code, font);
    EXPECT_DOUBLE_EQ(fresh.width(), QFontMetricsF(font).horizontalAdvance(code)) << font.key().toStdString();
  }
  // A single object reused across every font must lay its text out again each time, rather than
  // keep a width measured in an earlier font.
  PreparedText changing;
  for (const QFont& font : fonts) {
    changing.setText(code, font);
    EXPECT_DOUBLE_EQ(changing.width(), QFontMetricsF(font).horizontalAdvance(code)) << font.key().toStdString();
  }
}

}  // namespace
}  // namespace pelmora

#include "UIFoundationTests.moc"
