// The code card on the test display: what it shows of an account at a given
// time, in which colours, and what its menu offers and does.
#include <QAccessible>
#include <QEnterEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <set>
#include <tuple>

#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Codes/CodeDisplay.h"
#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Codes/CodesTestSupport.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/FrameClock.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/LabelColor.h"

namespace pelmora::testing {
namespace {

using uitest::closestIn;
using uitest::describe;
using uitest::over;
using vostrand::Date;
using vostrand::OTPAccount;

constexpr double kStart = 1'800'000'000.0;  // a period start for every period used here

class CodeCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELMORA_REQUIRE_DISPLAY();
    preferences->setLanguage("nl");
    window = lightWindow(492, 200);
  }

  CodeCard* makeCard(const OTPAccount& account, double at) {
    auto* card = new CodeCard(account, window.get());
    card->setGeometry(24, 20, 444, CodeCard::cardHeight());
    card->setNow(Date{at});
    card->setActions(recorder());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return card;
  }

  CodeCard::Actions recorder() {
    CodeCard::Actions a;
    a.copy = [this] { calls.push_back("copy"); };
    a.edit = [this] { calls.push_back("edit"); };
    a.remove = [this] { calls.push_back("delete"); };
    a.moveUp = [this] { calls.push_back("up"); };
    a.moveDown = [this] { calls.push_back("down"); };
    a.setLabel = [this](std::optional<vostrand::UUID> id) {
      calls.push_back(id ? "label " + id->uuidString() : std::string("no label"));
    };
    a.manageLabels = [this] { calls.push_back("manage"); };
    a.setAgentAccess = [this](bool on) { calls.push_back(on ? "agents on" : "agents off"); };
    return a;
  }

  // The card as the screen shows it.
  QImage shot(CodeCard* card) const {
    return window->grab(card->geometry()).toImage();
  }

  MotionOff motion;
  ScopedPreferences preferences;
  std::unique_ptr<QWidget> window;
  std::vector<std::string> calls;
};

// ---------------------------------------------------------------------------
// The code

TEST(CodeDisplayText, SplitsInHalvesAndKeepsLeadingZeros) {
  const struct {
    const char* code;
    const char* shown;
  } cases[] = {{"012345", "012 345"},
               {"01234567", "0123 4567"},
               {"000000", "000 000"},
               {"\u2014\u2014\u2014", "\u2014 \u2014\u2014"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CodeDisplay::split(QString::fromUtf8(c.code)), QString::fromUtf8(c.shown)) << c.code;
  }
}

TEST_F(CodeCardTest, ShowsTheCodeWithItsZerosAndADashPlaceholderForABadSecret) {
  const OTPAccount six = makeAccount("Bank", "me", 6);
  const double t6 = timeWithLeadingZero(six, kStart);
  CodeCard* card = makeCard(six, t6);
  const QString code = QString::fromStdString(vostrand::TOTP::code(six, Date{t6}));
  ASSERT_TRUE(code.startsWith('0')) << code.toStdString();
  EXPECT_EQ(card->displayCode(), code.left(3) + " " + code.mid(3));

  const OTPAccount eight = makeAccount("Bank", "acht", 8);
  const double t8 = timeWithLeadingZero(eight, kStart);
  card->setAccount(eight);
  card->setNow(Date{t8});
  const QString code8 = QString::fromStdString(vostrand::TOTP::code(eight, Date{t8}));
  EXPECT_EQ(card->displayCode(), code8.left(4) + " " + code8.mid(4));
  EXPECT_TRUE(card->displayCode().startsWith('0'));

  // The same account edited (another secret, other digits) shows its new code
  // at once, not only from the next period on.
  card->setAccount(six);
  card->setNow(Date{kStart + 3});
  OTPAccount edited = six;
  edited.secret = "GEZDGNBVGY3TQOJQ";
  edited.digits = 8;
  card->setAccount(edited);
  const QString editedCode = QString::fromStdString(vostrand::TOTP::code(edited, Date{kStart + 3}));
  EXPECT_EQ(card->displayCode(), editedCode.left(4) + " " + editedCode.mid(4));

  // An account whose secret no longer decodes (its fields are plain and were
  // changed by hand): dashes, and the rest of the card works.
  OTPAccount broken = makeAccount("Kapot", "me");
  broken.secret = "1!";
  card->setAccount(broken);
  card->setNow(Date{kStart + 10});
  EXPECT_EQ(card->displayCode(), QString::fromUtf8("\u2014 \u2014\u2014"));
  EXPECT_EQ(card->remaining(), 20);
  EXPECT_EQ(card->countdownText(), "20 / 30s");
  QTest::mouseClick(card->codeButton(), Qt::LeftButton);
  EXPECT_EQ(calls, std::vector<std::string>{"copy"});
  saveShot(card, "code-card-bad-secret");
}

// ---------------------------------------------------------------------------
// Colours and opacity in the last seconds

TEST_F(CodeCardTest, TheLastFiveSecondsTurnToTheAccentAndBlinkUnlessMotionIsReduced) {
  const OTPAccount account = makeAccount("GitHub", "me");
  CodeCard* card = makeCard(account, kStart);
  const QColor primary = Theme::primaryText(ColorScheme::light);
  const QColor accent = Theme::accent(ColorScheme::light);
  const QColor muted = Theme::muted(ColorScheme::light);
  const QColor surface = Theme::surface(ColorScheme::light);

  const struct {
    bool reduceMotion;
    int remaining;
    bool accented;
    double opacity;
  } cases[] = {
      {true, 6, false, 1.0},  {true, 5, true, 1.0},  {true, 4, true, 1.0},
      {false, 6, false, 1.0}, {false, 5, true, 1.0}, {false, 4, true, 0.28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("reduce motion " + std::to_string(c.reduceMotion) + ", " + std::to_string(c.remaining) + " s left");
    MotionOff reduce(c.reduceMotion);
    card->setNow(Date{kStart + 30 - c.remaining});
    ASSERT_EQ(card->remaining(), c.remaining);
    // With motion on the change eases in; it settles within a fraction of a second.
    ASSERT_TRUE(uitest::waitUntil([&] {
      return card->drawnCodeOpacity() == c.opacity && card->drawnCodeAccent() == (c.accented ? 1.0 : 0.0);
    }));
    EXPECT_EQ(card->codeColor(), c.accented ? accent : primary);
    EXPECT_DOUBLE_EQ(card->codeOpacity(), c.opacity);
    EXPECT_EQ(card->countdownColor(), c.accented ? accent : muted);

    // On screen: the glyphs' solid pixels have the colour at that opacity, and
    // none has the other colour.
    const QImage image = shot(card);
    const QRect code = card->codeRect();
    const QColor drawn = Theme::withOpacity(c.accented ? accent : primary, c.opacity);
    const QColor other = c.accented ? primary : accent;
    EXPECT_LE(closestIn(image, code, over(surface, drawn)), 4) << describe(over(surface, drawn));
    EXPECT_GT(closestIn(image, code, over(surface, other)), 25);
    const QRect countdown = card->countdown()->geometry();
    EXPECT_LE(closestIn(image, countdown, over(surface, c.accented ? accent : muted)), 4);
    if (!c.reduceMotion) {
      saveShot(card, "code-card-" + std::to_string(c.remaining) + "s");
    }
  }
}

TEST_F(CodeCardTest, HoverAndCopiedTurnTheCodeToTheAccent) {
  const OTPAccount account = makeAccount("GitHub", "me");
  CodeCard* card = makeCard(account, kStart + 10);  // 20 s left
  const QColor accent = Theme::accent(ColorScheme::light);
  EXPECT_EQ(card->codeColor(), Theme::primaryText(ColorScheme::light));

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(card->codeButton(), &enter);
  EXPECT_TRUE(card->hoveringCode());
  EXPECT_EQ(card->codeColor(), accent);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(card->codeButton(), &leave);
  EXPECT_EQ(card->codeColor(), Theme::primaryText(ColorScheme::light));

  card->setCopied(true);
  EXPECT_EQ(card->codeColor(), accent);
  EXPECT_TRUE(card->copiedMark()->isVisible());
  EXPECT_EQ(card->copiedMark()->accessibleName(), "Gekopieerd");
  const QImage image = shot(card);
  EXPECT_LE(closestIn(image, card->copiedMark()->geometry(), accent), 4);
  saveShot(card, "code-card-copied");
  card->setCopied(false);
  EXPECT_FALSE(card->copiedMark()->isVisible());
}

// ---------------------------------------------------------------------------
// The bar

TEST_F(CodeCardTest, TheBarFillsTheShareOfThePeriodLeft) {
  const OTPAccount account = makeAccount("GitHub", "me");
  CodeCard* card = makeCard(account, kStart);
  const QColor accent = Theme::accent(ColorScheme::light);
  const double w = card->width();
  for (const auto& [remaining, share] : std::vector<std::pair<int, double>>{{30, 1.0}, {15, 0.5}, {1, 1.0 / 30}}) {
    SCOPED_TRACE(remaining);
    card->setNow(Date{kStart + 30 - remaining});
    EXPECT_DOUBLE_EQ(card->barFillWidth(), w * share);
    EXPECT_DOUBLE_EQ(card->drawnBarFillWidth(), w * share);
    // Count the accent pixels along the bar.
    const QImage image = shot(card);
    const int y = int(card->barRect().top());
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) filled += uitest::distance(image.pixelColor(x, y), accent) <= 3;
    EXPECT_NEAR(filled, w * share, 1.0);
  }
}

// The regions a widget is asked to paint.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::Paint) {
      regions.push_back(static_cast<QPaintEvent*>(event)->region());
    }
    return false;
  }

  std::vector<QRegion> regions;

 private:
  QWidget* widget_;
};

TEST_F(CodeCardTest, ASecondRedrawsOnlyThePixelsTheFillGivesUp) {
  // The fill eases to its new width over a quarter of a second. Each frame
  // redraws the strip between the fill's old and new end and nothing else of
  // the card, and a frame that leaves the end on the same pixel is not drawn:
  // over a long period a second moves the end by a pixel or two.
  MotionOff motionOn(false);
  for (const int period : {30, 300}) {
    SCOPED_TRACE(period);
    CodeCard* card = makeCard(makeAccount("GitHub", "me", 6, period), kStart + 10);
    card->show();
    const double from = card->barFillWidth();
    ASSERT_EQ(card->drawnBarFillWidth(), from);
    QTest::qWait(50);
    PaintLog log(card);
    card->setNow(Date{kStart + 11});
    const double to = card->barFillWidth();
    ASSERT_TRUE(uitest::waitUntil([&] { return card->drawnBarFillWidth() == to; }));
    QTest::qWait(50);

    const QRect bar = card->barRect().toAlignedRect();
    const QRect strip(int(std::floor(to)), bar.top(), int(std::ceil(from) - std::floor(to)), bar.height());
    const QRect countdown = card->countdown()->geometry();
    int barFrames = 0;
    for (const QRegion& region : log.regions) {
      EXPECT_TRUE(region.subtracted(strip).subtracted(countdown).isEmpty())
          << "painted " << region.boundingRect().x() << "," << region.boundingRect().y() << " "
          << region.boundingRect().width() << "x" << region.boundingRect().height();
      barFrames += region.intersects(bar);
    }
    const int moved = int(std::lround(from) - std::lround(to));
    EXPECT_GE(barFrames, 1);
    EXPECT_LE(barFrames, moved);
    // Nor more often than the card's frame clock ticks, however many pixels
    // the end passes (the clock may be a frame into its round already).
    EXPECT_LE(barFrames, 250 / FrameClock::kFrameMs + 2) << moved << " pixels";
    delete card;
  }
}

TEST_F(CodeCardTest, TheFramesOfASecondRedrawTheCardAloneAndTheCodeAlone) {
  // A second in the last five moves the bar, writes the countdown and dims or
  // lights the code, frame after frame. The card covers its rectangle, so no
  // frame repaints the window behind it; and the code and the countdown
  // cover theirs, so their frames do not repaint the card beneath them.
  MotionOff motionOn(false);
  CodeCard* card = makeCard(makeAccount("GitHub", "me"), kStart + 24);  // 6 s left
  QTest::qWait(50);
  PaintLog behind(window.get());
  PaintLog underneath(card);
  PaintLog code(card->codeButton());
  PaintLog countdown(card->countdown());
  for (const int elapsed : {25, 26}) {  // 5 s left: the accent; 4 s left: dimmed
    SCOPED_TRACE(elapsed);
    card->setNow(Date{kStart + elapsed});
    ASSERT_TRUE(uitest::waitUntil([&] {
      return std::abs(card->drawnBarFillWidth() - card->barFillWidth()) < 1e-9 &&
             card->drawnCodeOpacity() == card->codeOpacity() && card->drawnCodeAccent() == 1.0;
    }));
  }
  QTest::qWait(50);

  EXPECT_TRUE(behind.regions.empty()) << behind.regions.size() << " paints of the window";
  EXPECT_GE(code.regions.size(), 4u);  // the turn to the accent and the dimming, each over several frames
  EXPECT_GE(countdown.regions.size(), 2u);
  EXPECT_GE(underneath.regions.size(), 2u);  // the bar
  for (const QRegion& region : underneath.regions) {
    EXPECT_FALSE(region.intersects(card->codeRect()) || region.intersects(card->countdown()->geometry()))
        << "the card painted " << region.boundingRect().x() << "," << region.boundingRect().y() << " "
        << region.boundingRect().width() << "x" << region.boundingRect().height();
  }
}

TEST_F(CodeCardTest, TheCodeAndTheCountdownShowTheTextAsDrawnInPlace) {
  // The code and the countdown keep their text laid out and fade the code
  // through its pen. On screen that must be the text as QPainter draws it in
  // place at the code's opacity, in either scheme, full, accented and dimmed.
  MotionOff motionOn(false);
  const QFont codeFont = FontLoader::monospaceFont(CodeCard::kCodeFontSize, QFont::Normal);
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    auto shown = std::make_unique<QWidget>();
    Theme::setSchemeOverride(shown.get(), scheme);
    shown->setAutoFillBackground(true);
    shown->resize(492, 200);
    auto* card = new CodeCard(makeAccount("GitHub", "me"), shown.get());
    card->setGeometry(24, 20, 444, CodeCard::cardHeight());
    card->setNow(Date{kStart + 20});
    shown->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    for (const int remaining : {6, 5, 4}) {
      SCOPED_TRACE(std::string(scheme == ColorScheme::light ? "light, " : "dark, ") + std::to_string(remaining) +
                   " s left");
      card->setNow(Date{kStart + 30 - remaining});
      ASSERT_TRUE(uitest::waitUntil([&] {
        return card->drawnCodeOpacity() == card->codeOpacity() &&
               card->drawnCodeAccent() == (remaining <= 5 ? 1.0 : 0.0);
      }));
      const QImage screen = shown->grab(card->geometry()).toImage();
      const QColor surface = Theme::surface(scheme);

      const QRect codeArea = card->codeRect();
      QImage code(codeArea.size(), QImage::Format_ARGB32_Premultiplied);
      code.fill(surface);
      {
        QPainter p(&code);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(codeFont);
        p.setOpacity(card->codeOpacity());
        p.setPen(card->codeColor());
        p.drawText(QPointF(0, QFontMetricsF(codeFont).ascent()), card->displayCode());
      }
      const QRect countdownArea = card->countdown()->geometry();
      QImage countdown(countdownArea.size(), QImage::Format_ARGB32_Premultiplied);
      countdown.fill(surface);
      {
        QPainter p(&countdown);
        p.setFont(Style::smallMono());
        p.setPen(card->countdownColor());
        p.drawText(QRectF(countdown.rect()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   card->countdownText());
      }
      for (const auto& [area, expected, name] : {std::tuple{codeArea, code, "code"},
                                                  std::tuple{countdownArea, countdown, "countdown"}}) {
        int worst = 0;
        for (int y = 0; y < area.height(); ++y) {
          for (int x = 0; x < area.width(); ++x) {
            worst = std::max(worst, uitest::distance(screen.pixelColor(area.x() + x, area.y() + y),
                                                     expected.pixelColor(x, y)));
          }
        }
        // A level or two for the rounding of the opacity.
        EXPECT_LE(worst, 2) << name;
      }
    }
  }
}

// A card narrowed after its code was drawn scales the code down to fit beside
// its countdown: it shows the code as a card made that narrow does, not the
// code laid out at its full size and cut off.
TEST_F(CodeCardTest, ACardNarrowedAfterItsCodeWasDrawnLaysTheCodeOutAgain) {
  const OTPAccount account = makeAccount("GitHub", "me", 8);
  CodeCard* narrowed = makeCard(account, kStart + 10);
  shot(narrowed);  // drawn at its full width
  const int narrowWidth = 160;
  narrowed->setGeometry(24, 20, narrowWidth, CodeCard::cardHeight());
  auto* madeNarrow = new CodeCard(account, window.get());
  madeNarrow->setGeometry(24, 20 + CodeCard::cardHeight(), narrowWidth, CodeCard::cardHeight());
  madeNarrow->setNow(Date{kStart + 10});
  madeNarrow->show();
  ASSERT_LT(narrowed->codeRect().width(), QFontMetricsF(FontLoader::monospaceFont(CodeCard::kCodeFontSize))
                                              .horizontalAdvance(narrowed->displayCode()))
      << "the code is scaled down";
  ASSERT_EQ(narrowed->codeRect(), madeNarrow->codeRect());
  EXPECT_TRUE(shot(narrowed).copy(narrowed->codeRect()) == shot(madeNarrow).copy(madeNarrow->codeRect()))
      << "the narrowed card draws its code otherwise";
}

// The cards' movements share one frame clock, which rests once none of them
// moves: ticking on at 30 frames a second, an open window would wake the
// machine for nothing.
TEST_F(CodeCardTest, TheFrameClockRestsWhenNoCardMoves) {
  // Notes the timers that fire at the clock's rate: the clock's own.
  class FrameTimers : public QObject {
   public:
    FrameTimers() { qApp->installEventFilter(this); }
    ~FrameTimers() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* timer = qobject_cast<QTimer*>(watched);
      if (event->type() == QEvent::Timer && timer && timer->interval() == FrameClock::kFrameMs) seen.insert(timer);
      return false;
    }
    std::set<QTimer*> seen;
  };

  MotionOff motionOn(false);
  CodeCard* first = makeCard(makeAccount("GitHub", "me"), kStart + 20);
  auto* second = new CodeCard(makeAccount("GitLab", "you"), window.get());
  second->setGeometry(24, 20 + CodeCard::cardHeight(), 444, CodeCard::cardHeight());
  second->setNow(Date{kStart + 20});
  second->show();
  QTest::qWait(50);
  FrameTimers timers;
  // In the last five seconds: the bar, the turn to the accent and the blink.
  first->setNow(Date{kStart + 26});
  second->setNow(Date{kStart + 27});
  ASSERT_TRUE(uitest::waitUntil([&] {
    for (const CodeCard* card : {first, second}) {
      if (std::abs(card->drawnBarFillWidth() - card->barFillWidth()) > 1e-9 ||
          card->drawnCodeOpacity() != card->codeOpacity() || card->drawnCodeAccent() != 1.0) {
        return false;
      }
    }
    return true;
  }));
  ASSERT_FALSE(timers.seen.empty()) << "the cards moved on the frame clock";
  for (const QTimer* timer : timers.seen) EXPECT_FALSE(timer->isActive());
}

TEST_F(CodeCardTest, ACardComingIntoViewShowsItsTimeAtOnce) {
  // Shown cards ease from one second to the next; a card the list builds, or
  // takes back from its pool for another account, is drawn settled.
  MotionOff motionOn(false);
  const OTPAccount first = makeAccount("GitHub", "me");
  CodeCard* shown = makeCard(first, kStart);
  auto* card = new CodeCard(makeAccount("GitLab", "you"), window.get());
  card->setGeometry(24, 20 + CodeCard::cardHeight(), 444, CodeCard::cardHeight());
  ASSERT_FALSE(card->isVisible());
  for (const auto& [account, remaining] :
       std::vector<std::pair<OTPAccount, int>>{{card->account(), 3}, {makeAccount("Bank", "me"), 4}}) {
    SCOPED_TRACE(remaining);
    card->setAccount(account);
    card->setNow(Date{kStart + 60 - remaining});
    EXPECT_DOUBLE_EQ(card->drawnBarFillWidth(), card->width() * remaining / 30.0);
    EXPECT_EQ(card->drawnCodeAccent(), 1.0);
    EXPECT_EQ(card->drawnCodeOpacity(), remaining % 2 == 0 ? 0.28 : 1.0);
  }
  // Nor does a card that was copied carry its check mark over to the next account.
  card->setCopied(true);
  card->setAccount(makeAccount("Mail", "me"));
  card->setNow(Date{kStart + 40});
  card->setCopied(false);
  EXPECT_FALSE(card->copiedMark()->isVisibleTo(card));
  EXPECT_EQ(card->drawnCodeAccent(), 0.0);
  // A shown card still animates its next second.
  shown->setNow(Date{kStart + 15});
  EXPECT_GT(shown->drawnBarFillWidth(), shown->barFillWidth());
  EXPECT_TRUE(uitest::waitUntil([&] { return shown->drawnBarFillWidth() == shown->barFillWidth(); }));
}

// ---------------------------------------------------------------------------
// Heading, label chip and agent mark

TEST_F(CodeCardTest, TheHeadingShowsCleanedNamesAsPlainText) {
  const struct {
    std::string issuer, name, heading;
  } cases[] = {
      {"GitHub", "me", "GitHub | me"},
      {"", "alleen", "alleen"},
      {"Bank", "re\nke\tning \u200Bx  y", "Bank | rekening x y"},
      {"<b>Vet</b>", "<i>me</i>", "<b>Vet</b> | <i>me</i>"},
  };
  CodeCard* card = nullptr;
  for (const auto& c : cases) {
    OTPAccount account = makeAccount("x", "x");
    account.issuer = c.issuer;
    account.name = c.name;
    if (!card) {
      card = makeCard(account, kStart);
    } else {
      card->setAccount(account);
    }
    EXPECT_EQ(card->headingText().toStdString(), c.heading);
  }
  // A very long name is cut to 160 characters before the line is elided.
  OTPAccount longName = makeAccount("", std::string(300, 'x'));
  card->setAccount(longName);
  EXPECT_EQ(card->headingText().size(), 160);

  const KeyLabel label{vostrand::UUID::random(), QStringLiteral("Werk\u200B"), LabelColor::teal()};
  OTPAccount agents = makeAccount("GitHub", "me", 6, 30, true);
  card->setAccount(agents);
  card->setLabel(label);
  EXPECT_TRUE(card->labelChip()->isVisible());
  EXPECT_EQ(card->labelChip()->accessibleName(), L10n::tr("label.accessibility", "Werk"));
  EXPECT_EQ(card->accent(), LabelColor::teal().color(ColorScheme::light));
  EXPECT_TRUE(card->agentMark()->isVisible());
  EXPECT_EQ(card->agentMark()->toolTip(), "Deze sleutel mag aan agents met een apart accountrecht worden verstrekt");
  EXPECT_EQ(card->agentMark()->accessibleName(), "Agent-toegang aan");
  EXPECT_LE(closestIn(shot(card), card->labelChip()->geometry(), LabelColor::teal().color(ColorScheme::light)), 4);
  saveShot(card, "code-card-label-agent");

  card->setLabel(std::nullopt);
  EXPECT_FALSE(card->labelChip()->isVisible());
  EXPECT_EQ(card->accent(), Theme::accent(ColorScheme::light));

  auto* code = QAccessible::queryAccessibleInterface(card->codeButton());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text(QAccessible::Name), L10n::tr("code.copy.accessibility", "GitHub: me"));
  auto* options = QAccessible::queryAccessibleInterface(card->optionsButton());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->text(QAccessible::Name), L10n::tr("account.options", "GitHub: me"));
  EXPECT_EQ(card->countdown()->accessibleName(), L10n::tr("code.remaining.accessibility", 30, 30));
}

// ---------------------------------------------------------------------------
// The options menu

struct Shown {
  std::string title;
  bool enabled;
  std::string symbol;
};

std::vector<Shown> describeEntries(const std::vector<CodeMenuEntry>& entries) {
  std::vector<Shown> out;
  for (const auto& e : entries) {
    if (e.kind == CodeMenuEntry::divider) {
      out.push_back({"—", true, ""});
    } else {
      out.push_back({e.title.toStdString() + (e.kind == CodeMenuEntry::submenu ? " ▸" : ""), e.enabled,
                     e.symbol.toStdString()});
    }
  }
  return out;
}

bool operator==(const Shown& a, const Shown& b) {
  return a.title == b.title && a.enabled == b.enabled && a.symbol == b.symbol;
}
void PrintTo(const Shown& s, std::ostream* os) { *os << s.title << (s.enabled ? "" : " (disabled)") << " " << s.symbol; }

TEST_F(CodeCardTest, TheMenuOffersItsEntriesByTheRules) {
  CodeCard* card = makeCard(makeAccount("GitHub", "me"), kStart);

  // Manual order, first account, no labels, agents not allowed.
  card->setReordering(true, false, true);
  EXPECT_EQ(describeEntries(card->menuEntries()),
            (std::vector<Shown>{{"Bewerk account", true, "pencil"},
                                {"Label ▸", true, ""},
                                {"Agent-toegang toestaan", true, "lock.open"},
                                {"—", true, ""},
                                {"Omhoog verplaatsen", false, "arrow.up"},
                                {"Omlaag verplaatsen", true, "arrow.down"},
                                {"—", true, ""},
                                {"Verwijder account", true, "trash"}}));
  EXPECT_TRUE(card->menuEntries().back().destructive);
  EXPECT_EQ(describeEntries(card->menuEntries()[1].children),
            (std::vector<Shown>{{"Labels beheren…", true, ""}}));

  // Another order; agents allowed; two labels (names verbatim, in order).
  OTPAccount agents = makeAccount("GitHub", "me", 6, 30, true);
  card->setAccount(agents);
  card->setReordering(false, true, true);
  const KeyLabel work{vostrand::UUID::random(), QStringLiteral("Werk"), LabelColor::blue()};
  const KeyLabel home{vostrand::UUID::random(), QStringLiteral("Thuis"), LabelColor::green()};
  card->setLabels({work, home});
  const auto entries = card->menuEntries();
  EXPECT_EQ(describeEntries(entries), (std::vector<Shown>{{"Bewerk account", true, "pencil"},
                                                          {"Label ▸", true, ""},
                                                          {"Agent-toegang uitzetten", true, "lock.fill"},
                                                          {"—", true, ""},
                                                          {"Verwijder account", true, "trash"}}));
  EXPECT_EQ(describeEntries(entries[1].children), (std::vector<Shown>{{"Geen label", true, ""},
                                                                      {"Werk", true, ""},
                                                                      {"Thuis", true, ""},
                                                                      {"—", true, ""},
                                                                      {"Labels beheren…", true, ""}}));
  entries[2].action();
  entries[1].children[0].action();
  entries[1].children[2].action();
  entries[1].children[4].action();
  entries[0].action();
  entries[4].action();
  EXPECT_EQ(calls, (std::vector<std::string>{"agents off", "no label", "label " + home.id.uuidString(), "manage",
                                             "edit", "delete"}));
}

TEST_F(CodeCardTest, ChoosingAMenuRowClosesTheMenuAndRunsItOnce) {
  CodeCard* card = makeCard(makeAccount("GitHub", "me"), kStart);
  card->setReordering(true, true, true);
  QTest::mouseClick(card->optionsButton(), Qt::LeftButton);
  PopupPanel* list = card->optionsMenu()->list();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  saveShot(list, "code-card-menu");
  const auto rows = CodeOptionsMenu::rows(list);
  std::vector<std::string> titles;
  for (auto* row : rows) titles.push_back(row->accessibleLabel().toStdString());
  ASSERT_EQ(titles, (std::vector<std::string>{"Bewerk account", "Label", "Agent-toegang toestaan",
                                              "Omhoog verplaatsen", "Omlaag verplaatsen", "Verwijder account"}));
  QTest::mouseClick(rows[4], Qt::LeftButton, {}, rows[4]->rect().center());
  EXPECT_EQ(calls, std::vector<std::string>{"down"});
  EXPECT_FALSE(card->optionsMenu()->isOpen());

  // The label submenu opens beside the menu, on the side with room for it.
  QTest::mouseClick(card->optionsButton(), Qt::LeftButton);
  list = card->optionsMenu()->list();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  auto labelRow = CodeOptionsMenu::rows(list)[1];
  QTest::mouseClick(labelRow, Qt::LeftButton, {}, labelRow->rect().center());
  PopupPanel* submenu = card->optionsMenu()->submenuList();
  ASSERT_NE(submenu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
  const QRect menuShown(list->panel()->mapToGlobal(QPoint(0, 0)), list->panel()->size());
  const QRect submenuShown(submenu->panel()->mapToGlobal(QPoint(0, 0)), submenu->panel()->size());
  EXPECT_TRUE(submenuShown.left() > menuShown.right() || submenuShown.right() < menuShown.left());
  auto manage = CodeOptionsMenu::rows(submenu);
  ASSERT_EQ(manage.size(), 1);
  QTest::mouseClick(manage[0], Qt::LeftButton, {}, manage[0]->rect().center());
  EXPECT_EQ(calls, (std::vector<std::string>{"down", "manage"}));
  EXPECT_FALSE(card->optionsMenu()->isOpen());
}

}  // namespace
}  // namespace pelmora::testing
