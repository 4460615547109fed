/*
 * Drives the app's custom controls (toggles, selects, segmented controls, action menus, popup
 * lists, painted text and text fields) through GoogleTest and Qt's test tools, checking both
 * geometry and pixels. A Gallery builds every control state in one colour scheme at fixed
 * rectangles. The check functions grab one image of it and compare pixels with colours built from
 * ThemeColors, then open the select and menu lists and grab those on their own. Interaction tests
 * build small windows with Bindings whose setters record each write, click or type through QTest,
 * and assert on those writes and on the expanded state. The fixture puts the language to English
 * before each test and back to Dutch after it, so expected titles are English translations of the
 * Dutch ones.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <iostream>
#include <memory>
#include <vector>

#include "PelmoraApp/Controls/AppActionMenu.h"
#include "PelmoraApp/Controls/AppSegmentedControl.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {
namespace {

using uitest::closestIn;
using uitest::describe;
using uitest::distance;
using uitest::over;

// Values are manual, service and account; titles are Dutch and the third field marks each one as
// localized. Under English the tests therefore expect Service and Account, while
// EmptyAndWideListsTakeTheirSizes shows that an option marked false keeps its title unchanged.
QList<AppSelectOption> sortOptions() {
  return {{QStringLiteral("manual"), QStringLiteral("Handmatig"), true},
          {QStringLiteral("service"), QStringLiteral("Dienst"), true},
          {QStringLiteral("account"), QStringLiteral("Account"), true}};
}

// A null popup yields an empty list, so callers fail on their row-count check instead of
// dereferencing null.
QList<AppPlainButton*> rowsOf(PopupPanel* list) {
  return list ? list->panel()->findChildren<AppPlainButton*>() : QList<AppPlainButton*>{};
}

// Shared setup for every test below: one application, English during the test, and global
// overrides undone afterwards.
class AppControls : public ::testing::Test {
 protected:
  // The application object is made once for the whole suite, before any test creates a widget.
  static void SetUpTestSuite() { uitest::application(); }
  // English is set so that titles given in Dutch, such as Dienst and Categorie, come out as
  // Service and Category.
  void SetUp() override { Preferences::standard().setLanguage(QStringLiteral("en")); }
  // Resets state that tests change globally: the list translucency some tests force, and the
  // language, which goes back to Dutch.
  void TearDown() override {
    PopupPanel::setTranslucencyOverride(std::nullopt);
    Preferences::standard().setLanguage(QStringLiteral("nl"));
  }
};

// Compares one pixel with the colour the design gives for that spot.
#define EXPECT_PIXEL(image, point, expected, tolerance, what)                                              \
  do {                                                                                                     \
    const QPoint p_ = (point);                                                                             \
    const QColor seen_ = (image).pixelColor(p_);                                                           \
    EXPECT_LE(distance(seen_, (expected)), (tolerance))                                                    \
        << (what) << " at " << p_.x() << "," << p_.y() << ": saw " << describe(seen_) << ", expected "     \
        << describe(expected);                                                                             \
  } while (false)

// ---------------------------------------------------------------- the gallery

// Every control in every state, in one scheme, at fixed places.
struct Gallery {
  // Every control below is created with this widget as its Qt parent, so they are deleted with it;
  // the raw pointers are valid only while root lives.
  std::unique_ptr<QWidget> root;
  AppToggle* switchOff;
  AppToggle* switchOn;
  AppToggle* switchOffDisabled;
  AppToggle* switchOnDisabled;
  AppToggle* labelledOff;
  AppToggle* labelledOn;
  AppToggle* labelledOnDisabled;
  AppToggle* checkOff;
  AppToggle* checkOn;
  AppToggle* checkOnDisabled;
  AppToggle* checkOffDisabled;
  AppSelect* select;
  AppSelect* bareSelect;
  AppSelect* disabledSelect;
  AppSegmentedControl* segmented;
  AppSegmentedControl* segmentedNone;
  AppActionMenu* menu;
  AppActionMenu* disabledMenu;

  // The scheme is set on the root before its children are made. Each control gets an exact
  // rectangle so the check functions can assert geometries and sample pixels at known offsets.
  explicit Gallery(ColorScheme scheme) : root(std::make_unique<QWidget>()) {
    QWidget* r = root.get();
    r->setFixedSize(440, 500);
    r->setAutoFillBackground(true);
    Theme::setSchemeOverride(r, scheme);
    // Sets the geometry and hands the widget back; the calls below ignore the return.
    const auto place = [](QWidget* w, int x, int y, int width, int height) {
      w->setGeometry(x, y, width, height);
      return w;
    };
    // Each toggle gets its own stored binding, so flipping one never changes another.
    const auto flag = [](bool on) { return Binding<bool>::stored(on); };
    switchOff = new AppToggle(QStringLiteral("Agent"), flag(false), AppSwitchStyle{false}, r);
    switchOn = new AppToggle(QStringLiteral("Agent"), flag(true), AppSwitchStyle{false}, r);
    switchOffDisabled = new AppToggle(QStringLiteral("Agent"), flag(false), AppSwitchStyle{false}, r);
    switchOnDisabled = new AppToggle(QStringLiteral("Agent"), flag(true), AppSwitchStyle{false}, r);
    // The bare switches sit 54 apart along y 16, each given exactly its 38 × 26 size hint.
    place(switchOff, 16, 16, 38, 26);
    place(switchOn, 70, 16, 38, 26);
    place(switchOffDisabled, 124, 16, 38, 26);
    place(switchOnDisabled, 178, 16, 38, 26);
    // Same label on all three; AppSwitchStyle{true} shows it, unlike the bare switches above.
    labelledOff = new AppToggle(QStringLiteral("Automatic backup"), flag(false), AppSwitchStyle{true}, r);
    labelledOn = new AppToggle(QStringLiteral("Automatic backup"), flag(true), AppSwitchStyle{true}, r);
    labelledOnDisabled = new AppToggle(QStringLiteral("Automatic backup"), flag(true), AppSwitchStyle{true}, r);
    place(labelledOff, 16, 52, 300, 26);
    place(labelledOn, 16, 84, 300, 26);
    place(labelledOnDisabled, 16, 116, 300, 26);
    checkOff = new AppToggle(QStringLiteral("Show code"), flag(false), AppCheckboxStyle{}, r);
    checkOn = new AppToggle(QStringLiteral("Show code"), flag(true), AppCheckboxStyle{}, r);
    checkOnDisabled = new AppToggle(QStringLiteral("Show code"), flag(true), AppCheckboxStyle{}, r);
    checkOffDisabled = new AppToggle(QStringLiteral("Show code"), flag(false), AppCheckboxStyle{}, r);
    // Off sits at x 16 with the on and disabled ones below it; the disabled off box sits beside it
    // at x 232.
    place(checkOff, 16, 152, 200, 25);
    place(checkOn, 16, 182, 200, 25);
    place(checkOnDisabled, 16, 212, 200, 25);
    place(checkOffDisabled, 232, 152, 200, 25);
    // The value service matches the second option, and true gives this select its caption, which
    // moves the field to the trailing edge.
    select = new AppSelect(Binding<QVariant>::stored(QStringLiteral("service")), QStringLiteral("Dienst"), sortOptions(),
                           true, r);
    // The value none matches no option, so this select's field shows a dash; false drops the
    // caption.
    bareSelect = new AppSelect(Binding<QVariant>::stored(QStringLiteral("none")), QStringLiteral("Dienst"),
                               sortOptions(), false, r);
    disabledSelect = new AppSelect(Binding<QVariant>::stored(QStringLiteral("service")), QStringLiteral("Dienst"),
                                   sortOptions(), true, r);
    // Selects are stacked 39 apart, each 29 high.
    place(select, 16, 248, 400, 29);
    place(bareSelect, 16, 287, 200, 29);
    place(disabledSelect, 16, 326, 400, 29);
    segmented = new AppSegmentedControl(Binding<QVariant>::stored(QStringLiteral("service")), QStringLiteral("Weergave"),
                                        sortOptions(), r);
    // A value that matches no option, so the strip has no selected pill.
    segmentedNone = new AppSegmentedControl(Binding<QVariant>::stored(QStringLiteral("none")),
                                            QStringLiteral("Weergave"), sortOptions(), r);
    place(segmented, 16, 366, 300, 35);
    place(segmentedNone, 16, 409, 300, 35);
    const QList<AppActionOption> commands = {{QStringLiteral("Handmatig"), [] {}},
                                             {QStringLiteral("Dienst"), [] {}},
                                             {QStringLiteral("Account"), [] {}}};
    // Three no-op commands behind a 28 × 28 trigger; the same list serves the disabled copy.
    menu = new AppActionMenu(QStringLiteral("Categorie"), QStringLiteral("calendar.badge.clock"), commands, r);
    disabledMenu = new AppActionMenu(QStringLiteral("Categorie"), QStringLiteral("calendar.badge.clock"), commands, r);
    place(menu, 16, 456, 28, 28);
    place(disabledMenu, 60, 456, 28, 28);
    // The disabled variants are built exactly like their enabled twins, so only the enabled state
    // differs between them.
    for (QWidget* w : {static_cast<QWidget*>(switchOffDisabled), static_cast<QWidget*>(switchOnDisabled),
                       static_cast<QWidget*>(labelledOnDisabled), static_cast<QWidget*>(checkOnDisabled),
                       static_cast<QWidget*>(checkOffDisabled), static_cast<QWidget*>(disabledSelect),
                       static_cast<QWidget*>(disabledMenu)}) {
      w->setEnabled(false);
    }
    // Shown at the origin before any grab or popup; the list tests compare the popup's global
    // position with the field's.
    r->move(0, 0);
    r->show();
  }
};

// The rectangle of `inner` (in `widget`'s coordinates) in the root's image.
QRect inRoot(const QWidget* widget, const QRectF& inner, const QWidget* root) {
  // Only the top-left corner is mapped, with rounding through toPoint; the size is kept as is.
  return QRect(widget->mapTo(root, inner.topLeft().toPoint()), inner.size().toSize());
}

// Unlike the rectangle overload, the point is truncated, so 2.9 maps from 2.
QPoint inRoot(const QWidget* widget, QPointF point, const QWidget* root) {
  return widget->mapTo(root, QPoint(int(point.x()), int(point.y())));
}

// The root fills its background, so surface is taken as the colour behind every control in the
// grab.
void checkToggles(const Gallery& g, const QImage& image, const ThemeColors& c) {
  const QWidget* root = g.root.get();
  const QColor bg = c.surface;
  // The off track is the hairline colour laid over the surface.
  const QColor trackOff = over(bg, c.hairline);

  // Switch alone: a 38 × 22 track centred in a row 26 high; knob 16 × 16, 3 points in.
  EXPECT_EQ(g.switchOff->trackRect(), QRectF(0, 2, 38, 22));
  // Off knob: x 3 is the 3-point inset, y 5 is the track's top 2 plus 3.
  EXPECT_EQ(g.switchOff->knobRect(), QRectF(3, 5, 16, 16));
  // On knob: x 19 = 38 − 3 − 16, so it ends 3 points before the track's trailing end.
  EXPECT_EQ(g.switchOn->knobRect(), QRectF(19, 5, 16, 16));
  EXPECT_EQ(g.switchOff->sizeHint(), QSize(38, 26));
  {
    const QRectF t = g.switchOff->trackRect();
    // With the knob over x 3–19, track x 30 is bare track and x 11 is inside the knob.
    EXPECT_PIXEL(image, inRoot(g.switchOff, t.topLeft() + QPointF(30, 11), root), trackOff, 3, "off track");
    EXPECT_PIXEL(image, inRoot(g.switchOff, t.topLeft() + QPointF(11, 11), root), c.surface, 3, "off knob");
    // The 1-point outline straddles the track's edge.
    EXPECT_PIXEL(image, inRoot(g.switchOff, t.topLeft() + QPointF(19, -1), root),
                 over(bg, Theme::withOpacity(c.hairline, 0.5)), 4, "off outline");
  }
  {
    const QRectF t = g.switchOn->trackRect();
    // With the knob over x 19–35, track x 8 is bare accent and x 27 is inside the knob.
    EXPECT_PIXEL(image, inRoot(g.switchOn, t.topLeft() + QPointF(8, 11), root), c.accent, 3, "on track");
    EXPECT_PIXEL(image, inRoot(g.switchOn, t.topLeft() + QPointF(27, 11), root), c.surface, 3, "on knob");
    // One point above the track, the on switch shows plain background because only the off state
    // draws an outline.
    EXPECT_PIXEL(image, inRoot(g.switchOn, t.topLeft() + QPointF(19, -1), root), bg, 2, "on: no outline");
  }
  {
    const QRectF t = g.switchOnDisabled->trackRect();
    // Disabled drawing expects 0.45 opacity; the knob is then expected laid over the dimmed track,
    // not over the surface.
    const QColor dimTrack = over(bg, Theme::withOpacity(c.accent, 0.45));
    EXPECT_PIXEL(image, inRoot(g.switchOnDisabled, t.topLeft() + QPointF(8, 11), root), dimTrack, 3, "disabled on");
    EXPECT_PIXEL(image, inRoot(g.switchOnDisabled, t.topLeft() + QPointF(27, 11), root),
                 over(dimTrack, Theme::withOpacity(c.surface, 0.45)), 3, "disabled on knob");
    const QRectF o = g.switchOffDisabled->trackRect();
    EXPECT_PIXEL(image, inRoot(g.switchOffDisabled, o.topLeft() + QPointF(30, 11), root),
                 over(bg, Theme::withOpacity(c.hairline, 0.45)), 3, "disabled off track");
  }

  // With its label the row spreads: label at the leading edge, track at the trailing edge.
  const QColor text = over(bg, c.text);
  // x 262 = 300 − 38, so the track ends at the trailing edge of the 300-wide row.
  EXPECT_EQ(g.labelledOn->trackRect(), QRectF(262, 2, 38, 22));
  {
    const QRectF t = g.labelledOn->trackRect();
    EXPECT_PIXEL(image, inRoot(g.labelledOn, t.topLeft() + QPointF(8, 11), root), c.accent, 3, "labelled on track");
    EXPECT_PIXEL(image, inRoot(g.labelledOn, t.topLeft() + QPointF(27, 11), root), c.surface, 3, "labelled knob");
    // The leading 150 points hold the label; closestIn only needs some pixel in it near the text
    // colour.
    EXPECT_LE(closestIn(image, inRoot(g.labelledOn, QRectF(0, 0, 150, 26), root), text), 40) << "label text";
    EXPECT_LE(closestIn(image, inRoot(g.labelledOff, QRectF(0, 0, 150, 26), root), text), 40) << "label text";
    const QRectF d = g.labelledOnDisabled->trackRect();
    EXPECT_PIXEL(image, inRoot(g.labelledOnDisabled, d.topLeft() + QPointF(8, 11), root),
                 over(bg, Theme::withOpacity(c.accent, 0.45)), 3, "labelled disabled track");
    const QRect label = inRoot(g.labelledOnDisabled, QRectF(0, 0, 150, 26), root);
    // The disabled label must match text at 0.45 and must stay away from full-strength text, which
    // tells dim from plain.
    EXPECT_LE(closestIn(image, label, over(bg, Theme::withOpacity(c.text, 0.45))), 40) << "dimmed label";
    EXPECT_GT(closestIn(image, label, text), 40) << "the disabled label is dimmed";
  }

  // Checkbox: a 17 × 17 box, radius 4, the label 8 points after it.
  EXPECT_EQ(g.checkOn->boxRect(), QRectF(0, 4, 17, 17));
  {
    // Box y 4 = (25 − 17) / 2, centred in the 25-high row; the label checked below starts at x 25
    // = 17 + 8.
    const QRectF b = g.checkOn->boxRect();
    EXPECT_PIXEL(image, inRoot(g.checkOn, b.topLeft() + QPointF(8, 2), root), c.accent, 3, "checked fill");
    EXPECT_PIXEL(image, inRoot(g.checkOn, b.topLeft() + QPointF(0, 8), root), c.accent, 3, "checked outline");
    // A 6 × 5 patch inside the box where the check mark's strokes must show the surface colour.
    EXPECT_LE(closestIn(image, inRoot(g.checkOn, QRectF(b.left() + 4, b.top() + 9, 6, 5), root), c.surface), 30)
        << "check mark in the surface colour";
    EXPECT_LE(closestIn(image, inRoot(g.checkOn, QRectF(25, 0, 120, 25), root), text), 40) << "checkbox label";
  }
  {
    const QRectF b = g.checkOff->boxRect();
    EXPECT_PIXEL(image, inRoot(g.checkOff, b.topLeft() + QPointF(8, 8), root), bg, 2, "unchecked inside");
    // The unchecked outline is muted at 0.7 × 0.5 = 0.35 opacity, with a looser tolerance of 5.
    EXPECT_PIXEL(image, inRoot(g.checkOff, b.topLeft() + QPointF(0, 8), root),
                 over(bg, Theme::withOpacity(c.muted, 0.7 * 0.5)), 5, "unchecked outline");
    // The inner box, inset 2, must stay far from the accent, so an unchecked box has no fill.
    EXPECT_GT(closestIn(image, inRoot(g.checkOff, b.adjusted(2, 2, -2, -2), root), c.accent), 60) << "no fill";
  }
  {
    const QRectF b = g.checkOnDisabled->boxRect();
    EXPECT_PIXEL(image, inRoot(g.checkOnDisabled, b.topLeft() + QPointF(8, 2), root),
                 over(bg, Theme::withOpacity(c.accent, 0.45)), 3, "disabled checked fill");
    const QRectF o = g.checkOffDisabled->boxRect();
    // Disabled stacks 0.45 on the unchecked outline: 0.35 × 0.45 ≈ 0.16.
    EXPECT_PIXEL(image, inRoot(g.checkOffDisabled, o.topLeft() + QPointF(0, 8), root),
                 over(bg, Theme::withOpacity(c.muted, 0.7 * 0.5 * 0.45)), 5, "disabled unchecked outline");
  }
}

// Checks the captioned, captionless and disabled selects in the gallery image.
void checkSelects(const Gallery& g, const QImage& image, const ThemeColors& c) {
  const QWidget* root = g.root.get();
  const QColor bg = c.surface;
  const QColor text = over(bg, c.text);
  // The field fill is hairline at 0.38 opacity over the surface.
  const QColor fieldFill = over(bg, Theme::withOpacity(c.hairline, 0.38));

  // With its caption: the field is exactly 190 wide at the trailing edge.
  EXPECT_EQ(g.select->field()->geometry(), QRect(210, 0, 190, 29));
  // The stored value service maps to the second option, shown translated.
  EXPECT_EQ(g.select->selectedTitle(), QStringLiteral("Service"));
  const QWidget* field = g.select->field();
  // x 4 lies inside the fill, clear of the outline at x 0 and of the title at x 10.
  EXPECT_PIXEL(image, inRoot(field, QPointF(4, 14), root), fieldFill, 3, "field fill");
  EXPECT_PIXEL(image, inRoot(field, QPointF(0, 14), root), over(fieldFill, Theme::withOpacity(c.hairline, 0.5)), 4,
               "field outline");
  EXPECT_LE(closestIn(image, inRoot(field, QRectF(10, 0, 100, 29), root), text), 40) << "field title";
  // The chevron occupies 14 points ending 10 before the field's right edge: x 166–180 of the
  // 190-wide field.
  EXPECT_LE(closestIn(image, inRoot(field, QRectF(190 - 10 - 14, 4, 14, 21), root), over(fieldFill, c.muted)), 40)
      << "chevron";
  // Telling the muted chevron from text needs both checks: near muted, but not near text.
  EXPECT_GT(closestIn(image, inRoot(field, QRectF(190 - 10 - 14, 4, 14, 21), root), text), 25)
      << "the chevron is muted, not text-coloured";
  EXPECT_LE(closestIn(image, inRoot(g.select, QRectF(0, 0, 150, 29), root), text), 40) << "caption";

  // Without a caption the field takes the width it is given and shows "—" for no match.
  EXPECT_EQ(g.bareSelect->field()->geometry(), QRect(0, 0, 200, 29));
  // With no option matching none, the field shows an em dash.
  EXPECT_EQ(g.bareSelect->selectedTitle(), QStringLiteral("\u2014"));
  EXPECT_PIXEL(image, inRoot(g.bareSelect->field(), QPointF(4, 14), root), fieldFill, 3, "bare field fill");

  // Disabled: the field dims, the caption does not.
  const QWidget* dimField = g.disabledSelect->field();
  // Disabled stacks 0.45 on the fill: 0.38 × 0.45 ≈ 0.17.
  EXPECT_PIXEL(image, inRoot(dimField, QPointF(4, 14), root),
               over(bg, Theme::withOpacity(c.hairline, 0.38 * 0.45)), 3, "disabled field fill");
  EXPECT_LE(closestIn(image, inRoot(g.disabledSelect, QRectF(0, 0, 150, 29), root), text), 40) << "caption not dimmed";
  // The field title must stay away from full text, while the caption above still matches it.
  EXPECT_GT(closestIn(image, inRoot(dimField, QRectF(10, 0, 100, 29), root), text), 40) << "field title dimmed";
}

// The strip is hairline at 0.35 over the surface; the pill is accent at 0.13 laid over the strip.
void checkSegments(const Gallery& g, const QImage& image, const ThemeColors& c) {
  const QWidget* root = g.root.get();
  const QColor strip = over(c.surface, Theme::withOpacity(c.hairline, 0.35));
  const QColor pill = over(strip, Theme::withOpacity(c.accent, 0.13));

  // 300 points: (300 − 6 − 6) / 3 = 96 points a segment.
  for (int i = 0; i < 3; ++i) {
    // x positions are 3, 102 and 201: each 96-wide segment is followed by a 3-point gap; height 29
    // = 35 − 3 − 3.
    EXPECT_EQ(g.segmented->segmentRect(i), QRectF(3 + 99 * i, 3, 96, 29)) << i;
    // The segment buttons take the same rectangles as the painted segments, so a click lands on
    // what is drawn.
    EXPECT_EQ(g.segmented->segments()[i]->geometry(), QRect(3 + 99 * i, 3, 96, 29)) << i;
  }
  // Maps segment i of a control into root image coordinates.
  const auto segment = [&](const AppSegmentedControl* control, int i) {
    return inRoot(control, control->segmentRect(i), root);
  };
  // An offset of 4,4 into a segment samples the fill, away from its title text.
  EXPECT_PIXEL(image, segment(g.segmented, 1).topLeft() + QPoint(4, 4), pill, 3, "selected pill");
  EXPECT_PIXEL(image, segment(g.segmented, 0).topLeft() + QPoint(4, 4), strip, 3, "strip fill");
  EXPECT_PIXEL(image, segment(g.segmented, 2).topLeft() + QPoint(4, 4), strip, 3, "strip fill");
  EXPECT_LE(closestIn(image, segment(g.segmented, 1), over(pill, c.accent)), 40) << "selected title in the accent";
  EXPECT_LE(closestIn(image, segment(g.segmented, 0), over(strip, c.muted)), 40) << "other titles muted";
  // Other titles must stay away from the accent, not just come near muted.
  EXPECT_GT(closestIn(image, segment(g.segmented, 0), c.accent), 45) << "other titles not in the accent";

  // No option matches: no pill, every title muted.
  for (int i = 0; i < 3; ++i) {
    // With no matching value every segment shows the bare strip and a muted title.
    EXPECT_PIXEL(image, segment(g.segmentedNone, i).topLeft() + QPoint(4, 4), strip, 3, "no pill");
    EXPECT_GT(closestIn(image, segment(g.segmentedNone, i), c.accent), 45) << "no accent title";
    EXPECT_LE(closestIn(image, segment(g.segmentedNone, i), over(strip, c.muted)), 40) << "muted title";
  }
}

void checkMenus(const Gallery& g, const QImage& image, const ThemeColors& c) {
  const QWidget* root = g.root.get();
  // The trigger asks for exactly the 28 × 28 it is placed at.
  EXPECT_EQ(g.menu->sizeHint(), QSize(28, 28));
  const QRect trigger = inRoot(g.menu, QRectF(0, 0, 28, 28), root);
  EXPECT_LE(closestIn(image, trigger, over(c.surface, c.muted)), 40) << "trigger symbol";
  const QRect dim = inRoot(g.disabledMenu, QRectF(0, 0, 28, 28), root);
  EXPECT_LE(closestIn(image, dim, over(c.surface, Theme::withOpacity(c.muted, 0.45))), 30) << "dimmed symbol";
  // As with the labels, the disabled symbol must match muted at 0.45 and stay away from full
  // muted.
  EXPECT_GT(closestIn(image, dim, over(c.surface, c.muted)), 25) << "the disabled symbol is dimmed";
}

// The open select list with its first row hovered and its second selected.
QImage checkSelectList(Gallery& g, const ThemeColors& c, ColorScheme scheme) {
  // Leaves the list open with row 0 hovered; the caller closes it. An empty image comes back when
  // the list or its rows are missing.
  g.select->setExpanded(true);
  PopupPanel* list = g.select->list();
  EXPECT_TRUE(list && list->isVisible());
  if (!list) return {};
  const auto rows = rowsOf(list);
  EXPECT_EQ(rows.size(), 3);
  // Returning early keeps the row indexing below from running on a wrong count.
  if (rows.size() != 3) return {};
  // The stored value service makes row 1 the selected one, so hovering row 0 keeps hover and
  // selection on different rows.
  QTest::mouseMove(rows[0], rows[0]->rect().center());
  EXPECT_EQ(g.select->hoveredOption(), std::optional<QVariant>(QStringLiteral("manual")));

  const QRect panel = list->panel()->geometry();
  // 6 padding top and bottom, three 30-point rows and two 2-point gaps make 106; the width of 175
  // does not follow the 190-wide field.
  EXPECT_EQ(panel.size(), QSize(175, 6 + 30 + 2 + 30 + 2 + 30 + 6));
  // The panel's top edge sits kGapBelowAnchor below the field's bottom edge, both compared in
  // global coordinates.
  EXPECT_EQ(list->panel()->mapToGlobal(QPoint(0, 0)).y(),
            g.select->field()->mapToGlobal(QPoint(0, g.select->field()->height())).y() + PopupPanel::kGapBelowAnchor)
      << "the list opens below the field";
  for (AppPlainButton* row : rows) {
    // 163 = 175 − 6 − 6: rows fill the panel between its side paddings.
    EXPECT_EQ(row->width(), 175 - 12) << "rows span the list";
    EXPECT_GE(row->height(), 30);
  }
  // The grab is of the popup widget, which can be larger than its panel, so panel geometry gives
  // the offsets into this image.
  const QImage image = list->grab().toImage();
  const QColor surface = c.surface;
  EXPECT_PIXEL(image, panel.topLeft() + QPoint(3, panel.height() / 2), surface, 2, "panel fill");
  // The panel's corner pixel is mostly transparent because the corner is rounded away.
  EXPECT_LT(image.pixelColor(panel.topLeft()).alpha(), 128) << "the corner is rounded off";
  // Sampled 4 below the panel, outside its fill, where only shadow should be.
  const QColor shadow = image.pixelColor(panel.center().x(), panel.bottom() + 4);
  EXPECT_GT(shadow.alpha(), 3) << "shadow under the panel";
  // The upper bound is looser in dark, 90 against 45.
  EXPECT_LT(shadow.alpha(), scheme == ColorScheme::dark ? 90 : 45);
  EXPECT_LE(std::max({shadow.red(), shadow.green(), shadow.blue()}), 10) << "the shadow is black";

  const QColor hover = over(surface, Theme::withOpacity(c.accent, 0.09));
  // Hover is accent at 0.09 over the surface; (3, 15) is near the row's left edge at mid-height of
  // a 30-point row.
  EXPECT_PIXEL(image, rows[0]->mapTo(list, QPoint(3, 15)), hover, 3, "hovered row");
  EXPECT_PIXEL(image, rows[2]->mapTo(list, QPoint(3, 15)), surface, 2, "plain row");
  const QRect selectedRow(rows[1]->mapTo(list, QPoint(0, 0)), rows[1]->size());
  // The check mark is looked for in the row's last 30 points, the title between 10 from the left
  // and 80 from the right.
  EXPECT_LE(closestIn(image, selectedRow.adjusted(selectedRow.width() - 30, 0, 0, 0), c.accent), 40) << "check mark";
  EXPECT_LE(closestIn(image, selectedRow.adjusted(10, 0, -80, 0), c.accent), 40) << "selected title in the accent";
  const QRect plainRow(rows[2]->mapTo(list, QPoint(0, 0)), rows[2]->size());
  // A plain row has no accent anywhere, but its title is in the text colour.
  EXPECT_GT(closestIn(image, plainRow, c.accent), 45) << "no mark on other rows";
  EXPECT_LE(closestIn(image, plainRow, over(surface, c.text)), 40) << "other rows in the text colour";
  return image;
}

// Opens the action menu's list with row 1 hovered; the caller closes it.
QImage checkMenuList(Gallery& g, const ThemeColors& c) {
  g.menu->setExpanded(true);
  PopupPanel* list = g.menu->list();
  EXPECT_TRUE(list && list->isVisible());
  if (!list) return {};
  const auto rows = rowsOf(list);
  EXPECT_EQ(rows.size(), 3);
  if (rows.size() != 3) return {};
  QTest::mouseMove(rows[1], rows[1]->rect().center());
  // A command's hovered option is its title string as given, not a value.
  EXPECT_EQ(g.menu->hoveredOption(), std::optional<QString>(QStringLiteral("Dienst")));
  const QRect panel = list->panel()->geometry();
  // 6 + 3 × 30 + 2 × 2 + 6 = 106 high; the width is 170, not the select's 175.
  EXPECT_EQ(panel.size(), QSize(170, 6 + 30 * 3 + 2 * 2 + 6));
  const QImage image = list->grab().toImage();
  EXPECT_PIXEL(image, rows[1]->mapTo(list, QPoint(3, 15)), over(c.surface, Theme::withOpacity(c.accent, 0.09)), 3,
               "hovered command");
  EXPECT_PIXEL(image, rows[0]->mapTo(list, QPoint(3, 15)), c.surface, 2, "plain command");
  const QRect row(rows[2]->mapTo(list, QPoint(0, 0)), rows[2]->size());
  EXPECT_LE(closestIn(image, row, over(c.surface, c.text)), 40) << "command title";
  return image;
}

TEST_F(AppControls, GalleryOfEveryStateInLightAndDark) {
  // Motion stays reduced while this object lives, as the scoped one in the animation test shows.
  uitest::MotionOff off;
  // Translucency is forced on so the rounded corners and shadow checked above are expected on
  // every platform.
  PopupPanel::setTranslucencyOverride(true);
  // Each scheme gets a fresh gallery, built with that scheme from the start.
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
    Gallery g(scheme);
    const ThemeColors c = ThemeColors::of(scheme);
    // One grab serves all the static checks; the lists are grabbed separately because they open as
    // their own popups.
    const QImage image = g.root->grab().toImage();
    checkToggles(g, image, c);
    checkSelects(g, image, c);
    checkSegments(g, image, c);
    checkMenus(g, image, c);
    const QImage selectList = checkSelectList(g, c, scheme);
    // The select list is closed before the menu's list is opened.
    g.select->setExpanded(false);
    const QImage menuList = checkMenuList(g, c);
    g.menu->setExpanded(false);

    // One picture for a person: the controls, then the two open lists.
    QImage sheet(image.width(), image.height() + std::max(selectList.height(), menuList.height()) + 16,
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(c.surface);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, image);
    // The select list goes 8 in, and the menu list 8 points to its right (16 + width).
    painter.drawImage(8, image.height() + 8, selectList);
    painter.drawImage(16 + selectList.width(), image.height() + 8, menuList);
    painter.end();
    // The picture is written under the test artifacts directory, one file per scheme.
    const auto path = testing::artifactsDir() /
                      (scheme == ColorScheme::dark ? "controls-gallery-dark.png" : "controls-gallery-light.png");
    EXPECT_TRUE(sheet.save(QString::fromStdString(path.string())));
    std::cout << "gallery: " << path.string() << std::endl;
  }
}

// The opaque path: no shadow margins, square corners.
TEST_F(AppControls, WithoutTranslucencyTheListIsASquareOpaquePanel) {
  uitest::MotionOff off;
  // Forces the opaque path regardless of what the platform supports.
  PopupPanel::setTranslucencyOverride(false);
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    Gallery g(scheme);
    const ThemeColors c = ThemeColors::of(scheme);
    g.select->setExpanded(true);
    PopupPanel* list = g.select->list();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isTranslucent());
    // No shadow margins, so the popup is exactly its panel and pixel (0, 0) is the panel's corner.
    EXPECT_EQ(list->shadowMargins(), QMargins());
    EXPECT_EQ(list->size(), list->panel()->size());
    const QImage image = list->grab().toImage();
    // Corners are square and opaque: the border over the surface.
    const QColor border = over(c.surface, c.hairline);
    // Each of the four image corners must be the border colour, which rules out rounded,
    // transparent corners.
    for (QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                          QPoint(image.width() - 1, image.height() - 1)}) {
      EXPECT_PIXEL(image, corner, border, 3, "square corner");
    }
    // Two points in from the corner the surface fill is already reached.
    EXPECT_PIXEL(image, QPoint(2, 2), c.surface, 2, "fill up to the corner");
    const auto path = testing::artifactsDir() /
                      (scheme == ColorScheme::dark ? "select-list-opaque-dark.png" : "select-list-opaque-light.png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
    g.select->setExpanded(false);
  }
}

// Both controls keep their base widths when empty and grow when a title needs more room.
TEST_F(AppControls, EmptyAndWideListsTakeTheirSizes) {
  uitest::MotionOff off;
  PopupPanel::setTranslucencyOverride(true);
  QWidget window;
  window.resize(500, 300);
  // No options and a null value; the field still shows the dash.
  AppSelect empty(Binding<QVariant>::stored(QVariant()), QStringLiteral("Dienst"), {}, false, &window);
  empty.setGeometry(10, 10, 150, 29);
  AppActionMenu emptyMenu(QStringLiteral("Categorie"), QStringLiteral("calendar"), {}, &window);
  emptyMenu.setGeometry(200, 10, 28, 28);
  const QString wide = QStringLiteral("A command whose title is far wider than the list");
  AppActionMenu wideMenu(QStringLiteral("Categorie"), QStringLiteral("calendar"),
                         {{QStringLiteral("Dienst"), [] {}}, {wide, [] {}}}, &window);
  wideMenu.setGeometry(250, 10, 28, 28);
  AppSelect wideSelect(Binding<QVariant>::stored(QStringLiteral("a")), QStringLiteral("Dienst"),
                       {{QStringLiteral("a"), wide, false}, {QStringLiteral("b"), QStringLiteral("Dienst"), true}},
                       false, &window);
  wideSelect.setGeometry(10, 60, 150, 29);
  window.show();

  EXPECT_EQ(empty.selectedTitle(), QStringLiteral("\u2014"));
  empty.setExpanded(true);
  ASSERT_NE(empty.list(), nullptr);
  // 175 × 12: no rows, only the 6 + 6 vertical padding.
  EXPECT_EQ(empty.list()->panel()->size(), QSize(175, 12));
  // Opened by a click rather than setExpanded, the same path a user takes.
  emptyMenu.click();
  ASSERT_TRUE(emptyMenu.isExpanded());
  EXPECT_EQ(emptyMenu.list()->panel()->size(), QSize(170, 12));
  emptyMenu.setExpanded(false);

  wideMenu.setExpanded(true);
  const int menuWidth = wideMenu.list()->panel()->width();
  // The wide title pushes the menu past its base 170, and its rows follow the new width.
  EXPECT_GT(menuWidth, 170);
  for (AppPlainButton* row : rowsOf(wideMenu.list())) EXPECT_EQ(row->width(), menuWidth - 12);
  wideMenu.setExpanded(false);

  wideSelect.setExpanded(true);
  const int selectWidth = wideSelect.list()->panel()->width();
  // Likewise past the select's base 175.
  EXPECT_GT(selectWidth, 175);
  const auto rows = rowsOf(wideSelect.list());
  ASSERT_EQ(rows.size(), 2);
  for (AppPlainButton* row : rows) EXPECT_EQ(row->width(), selectWidth - 12);
  // An option that is not localized shows its title as it is; one that is, translated.
  EXPECT_EQ(rows[0]->accessibleLabel(), wide);
  EXPECT_EQ(rows[1]->accessibleLabel(), QStringLiteral("Service"));
}

// ---------------------------------------------------------------- interaction

TEST_F(AppControls, SelectWritesItsValueBeforeItsListCloses) {
  // Checks the order inside one choice: the value is written, then the list closes.
  uitest::MotionOff off;
  QWidget window;
  window.resize(420, 100);
  QVariant current = QStringLiteral("manual");
  AppSelect* select = nullptr;
  // One record for each call of the binding's setter.
  struct Write {
    QVariant value;
    bool listStillShown;
  };
  std::vector<Write> writes;
  // The getter reads current; the setter records the write, then stores it.
  Binding<QVariant> binding{[&] { return current; },
                            [&](const QVariant& value) {
                              // select is captured by reference and assigned before any click can
                              // reach the setter.
                              writes.push_back({value, select->isExpanded() && select->list() &&
                                                           select->list()->isVisible()});
                              current = value;
                            }};
  select = new AppSelect(binding, QStringLiteral("Dienst"), sortOptions(), true, &window);
  select->setGeometry(10, 10, 400, 29);
  window.show();

  // Clicking the field's centre opens the list.
  QTest::mouseClick(select->field(), Qt::LeftButton, {}, select->field()->rect().center());
  ASSERT_TRUE(select->isExpanded());
  // Held as a QPointer so the checks below stay valid even if closing deletes the list.
  QPointer<PopupPanel> list = select->list();
  auto rows = rowsOf(list);
  ASSERT_EQ(rows.size(), 3);
  QTest::mouseMove(rows[2], rows[2]->rect().center());
  EXPECT_EQ(select->hoveredOption(), std::optional<QVariant>(QStringLiteral("account")));
  // Choosing row 2 must make exactly one write of account.
  QTest::mouseClick(rows[2], Qt::LeftButton, {}, rows[2]->rect().center());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, QVariant(QStringLiteral("account")));
  EXPECT_TRUE(writes[0].listStillShown) << "the value is written while the list is still open";
  EXPECT_FALSE(select->isExpanded());
  // Either deleted or hidden passes.
  EXPECT_TRUE(!list || !list->isVisible());
  EXPECT_EQ(select->selectedTitle(), QStringLiteral("Account"));
  // The hovered option survives the choice and the close.
  EXPECT_EQ(select->hoveredOption(), std::optional<QVariant>(QStringLiteral("account")))
      << "choosing a row keeps the hover";

  // Choosing the row that is already selected writes the same value again.
  QTest::mouseClick(select->field(), Qt::LeftButton, {}, select->field()->rect().center());
  // Rows are read again from the current list, which may be a new object after reopening.
  rows = rowsOf(select->list());
  ASSERT_EQ(rows.size(), 3);
  QTest::mouseClick(rows[2], Qt::LeftButton, {}, rows[2]->rect().center());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].value, QVariant(QStringLiteral("account")));
  EXPECT_TRUE(writes[1].listStillShown);
  EXPECT_FALSE(select->isExpanded());
}

// Each kind of dismissal closes the list without writing a value.
TEST_F(AppControls, TheListClosesWhenThePlatformDismissesIt) {
  uitest::MotionOff off;
  QWidget window;
  window.resize(420, 100);
  AppSelect select(Binding<QVariant>::stored(QStringLiteral("manual")), QStringLiteral("Dienst"), sortOptions(), false,
                   &window);
  select.setGeometry(10, 10, 200, 29);
  window.show();
  int changes = 0;
  // Counts every expandedChanged emission.
  QObject::connect(&select, &AppSelect::expandedChanged, [&](bool) { ++changes; });

  // A click outside the list.
  select.setExpanded(true);
  ASSERT_TRUE(select.list());
  // A click at (−20, −20) lands outside the list.
  QTest::mouseClick(select.list(), Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_FALSE(select.isExpanded());

  // Escape.
  select.setExpanded(true);
  QTest::keyClick(select.list(), Qt::Key_Escape);
  EXPECT_FALSE(select.isExpanded());

  // The field's own click toggles.
  QTest::mouseClick(select.field(), Qt::LeftButton, {}, select.field()->rect().center());
  EXPECT_TRUE(select.isExpanded());
  QTest::mouseClick(select.field(), Qt::LeftButton, {}, select.field()->rect().center());
  EXPECT_FALSE(select.isExpanded());
  // Six = three opens and three closes: click outside, Escape, field click.
  EXPECT_EQ(changes, 6);
  // The stored value is unchanged after all three dismissals.
  EXPECT_EQ(select.selection(), QVariant(QStringLiteral("manual"))) << "dismissing writes nothing";
}

// Checks order and count: the list closes first, then the chosen action runs, exactly once.
TEST_F(AppControls, ActionMenuClosesBeforeItsActionRunsAndRunsItOnce) {
  uitest::MotionOff off;
  QWidget window;
  window.resize(300, 200);
  AppActionMenu* menu = nullptr;
  QPointer<PopupPanel> shown;
  // One run counter per command.
  std::vector<int> runs(3, 0);
  std::vector<bool> openWhileRunning;
  QList<AppActionOption> options;
  for (int i = 0; i < 3; ++i) {
    // i is copied because the loop variable changes; menu and shown are taken by reference and
    // assigned later.
    options.append({QStringList{"Handmatig", "Dienst", "Account"}[i], [&, i] {
                      ++runs[std::size_t(i)];
                      // Records whether the menu or its popup was still showing while the action
                      // ran.
                      openWhileRunning.push_back(menu->isExpanded() || (shown && shown->isVisible()));
                    }});
  }
  menu = new AppActionMenu(QStringLiteral("Categorie"), QStringLiteral("calendar.badge.clock"), options, &window);
  menu->setGeometry(10, 10, 28, 28);
  window.show();

  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(14, 14));
  ASSERT_TRUE(menu->isExpanded());
  shown = menu->list();
  const auto rows = rowsOf(shown);
  ASSERT_EQ(rows.size(), 3);
  // Clicks near the row's right end, 2 from its top, so the whole row must take the click.
  QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 3, 2));
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(openWhileRunning, std::vector<bool>{false});
  EXPECT_FALSE(menu->isExpanded());
  // Queued events are flushed; any deferred second run would show in runs.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0})) << "nothing runs a second time";

  // The trigger's hit area is the inscribed circle: its corner does not open it.
  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_FALSE(menu->isExpanded());
  // The trigger toggles.
  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(14, 14));
  EXPECT_TRUE(menu->isExpanded());
  // A click outside the open list closes it without running any command.
  QTest::mouseClick(menu->list(), Qt::LeftButton, {}, QPoint(-30, -30));
  EXPECT_FALSE(menu->isExpanded());
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
}

// Checks that disabled controls neither write nor open, then that re-enabled ones write again.
TEST_F(AppControls, DisabledControlsIgnoreClicks) {
  uitest::MotionOff off;
  QWidget window;
  window.resize(440, 300);
  // One counter for every binding write and for the menu action.
  int writes = 0;
  bool flag = false;
  // The switch and the checkbox share this binding, so both write the same flag.
  Binding<bool> flagBinding{[&] { return flag; }, [&](const bool& v) {
                              ++writes;
                              flag = v;
                            }};
  QVariant value = QStringLiteral("manual");
  Binding<QVariant> valueBinding{[&] { return value; }, [&](const QVariant& v) {
                                   ++writes;
                                   value = v;
                                 }};
  auto* sw = new AppToggle(QStringLiteral("Switch"), flagBinding, AppSwitchStyle{true}, &window);
  sw->setGeometry(10, 10, 300, 26);
  auto* box = new AppToggle(QStringLiteral("Box"), flagBinding, AppCheckboxStyle{}, &window);
  box->setGeometry(10, 40, 300, 25);
  auto* select = new AppSelect(valueBinding, QStringLiteral("Dienst"), sortOptions(), true, &window);
  select->setGeometry(10, 70, 400, 29);
  auto* segmented = new AppSegmentedControl(valueBinding, QStringLiteral("Weergave"), sortOptions(), &window);
  segmented->setGeometry(10, 110, 300, 35);
  auto* menu = new AppActionMenu(QStringLiteral("Categorie"), QStringLiteral("calendar"),
                                 {{QStringLiteral("Dienst"), [&] { ++writes; }}}, &window);
  menu->setGeometry(10, 160, 28, 28);
  window.show();
  for (QWidget* w : {static_cast<QWidget*>(sw), static_cast<QWidget*>(box), static_cast<QWidget*>(select),
                     static_cast<QWidget*>(segmented), static_cast<QWidget*>(menu)}) {
    w->setEnabled(false);
  }

  // x 290 falls on the switch's track, which spans 262–300 in its 300-wide row.
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(290, 13));
  // (8, 12) is inside the 17 × 17 box placed at y 4.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 12));
  QTest::mouseClick(select->field(), Qt::LeftButton, {}, select->field()->rect().center());
  QTest::mouseClick(segmented->segments()[2], Qt::LeftButton, {}, segmented->segments()[2]->rect().center());
  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(14, 14));
  QTest::keyClick(sw, Qt::Key_Space);
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(flag);
  EXPECT_FALSE(select->isExpanded());
  EXPECT_FALSE(menu->isExpanded());
  // Even a direct setExpanded is refused while the control is disabled.
  select->setExpanded(true);
  menu->setExpanded(true);
  EXPECT_FALSE(select->isExpanded()) << "a disabled select cannot open";
  EXPECT_FALSE(menu->isExpanded()) << "a disabled menu cannot open";
  EXPECT_EQ(value, QVariant(QStringLiteral("manual")));

  // Enabled again, the same clicks act.
  for (QWidget* w : {static_cast<QWidget*>(sw), static_cast<QWidget*>(box), static_cast<QWidget*>(segmented)}) {
    // select and menu stay disabled; only these three are enabled again.
    w->setEnabled(true);
  }
  // Three writes follow: the switch sets true, the box (same flag) sets false, the segmented
  // control writes account.
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(290, 13));
  EXPECT_TRUE(flag);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 12));
  EXPECT_FALSE(flag);
  QTest::mouseClick(segmented->segments()[2], Qt::LeftButton, {}, segmented->segments()[2]->rect().center());
  EXPECT_EQ(value, QVariant(QStringLiteral("account")));
  EXPECT_EQ(writes, 3);
}

// The whole row is the hit area, and only Space flips the toggle.
TEST_F(AppControls, TogglesFlipAnywhereOnTheirRowAndWithSpace) {
  uitest::MotionOff off;
  QWidget window;
  window.resize(400, 100);
  auto sw = new AppToggle(QStringLiteral("Switch"), Binding<bool>::stored(false), AppSwitchStyle{true}, &window);
  sw->setGeometry(10, 10, 300, 26);
  auto box = new AppToggle(QStringLiteral("Box"), Binding<bool>::stored(false), AppCheckboxStyle{}, &window);
  box->setGeometry(10, 50, 300, 25);
  window.show();

  // The empty middle of the row takes the click too.
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(150, 13));
  // x 150 is between the label and the track, yet it still flips the switch.
  EXPECT_TRUE(sw->isOn());
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(250, 12));
  EXPECT_TRUE(box->isOn());

  // Keys: Tab focus, Space presses; Return does nothing.
  EXPECT_EQ(sw->focusPolicy(), Qt::TabFocus);
  // Space acts once the switch has focus.
  sw->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sw, Qt::Key_Space);
  EXPECT_FALSE(sw->isOn());
  // Neither Return nor Enter flips the toggle.
  QTest::keyClick(sw, Qt::Key_Return);
  QTest::keyClick(sw, Qt::Key_Enter);
  EXPECT_FALSE(sw->isOn());
}

// Motion starts on here; only the inner block reduces it.
TEST_F(AppControls, ToggleAnimatesWithMotionAndLandsAtOnceWithout) {
  QWidget window;
  window.resize(200, 100);
  bool on = false;
  Binding<bool> binding{[&] { return on; }, [&](const bool& v) { on = v; }};
  auto* sw = new AppToggle(QStringLiteral("Switch"), binding, AppSwitchStyle{false}, &window);
  sw->setGeometry(10, 10, 38, 26);
  window.show();

  // Motion is switched on, so a click animates the knob.
  Motion::shared().setReduceMotionPreference(false);
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(19, 13));
  EXPECT_TRUE(on);
  // Right after the click the knob is still on its way from 3 to 19.
  EXPECT_LT(sw->knobRect().left(), 19) << "the knob starts its travel";
  // 2000 is the limit passed to waitUntil for the knob to arrive at 19.
  EXPECT_TRUE(uitest::waitUntil([&] { return sw->knobRect().left() == 19.0; }, 2000)) << "sw->knobRect().left()";

  {
    // Scoped to this block; reduced motion ends with it.
    uitest::MotionOff off;
    QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(19, 13));
    EXPECT_FALSE(on);
    EXPECT_EQ(sw->knobRect().left(), 3) << "reduced motion: at once";
  }

  // A value changed elsewhere is drawn at once, without an animation.
  on = true;
  // Runs with motion on again, yet the knob is at 19 right away because the value changed outside
  // a click.
  sw->update();
  EXPECT_EQ(sw->knobRect().left(), 19);
}

// Every point of a segment takes the click, and clicking the selected segment writes again.
TEST_F(AppControls, SegmentedControlWritesTheClickedValue) {
  uitest::MotionOff off;
  QWidget window;
  window.resize(320, 60);
  std::vector<QVariant> writes;
  QVariant value = QStringLiteral("manual");
  Binding<QVariant> binding{[&] { return value; }, [&](const QVariant& v) {
                              writes.push_back(v);
                              value = v;
                            }};
  AppSegmentedControl control(binding, QStringLiteral("Weergave"), sortOptions(), &window);
  control.setGeometry(10, 10, 300, 35);
  window.show();
  const auto segments = control.segments();
  // (2, 2) and (94, 27) are near opposite corners of the 96 × 29 segment; both write service.
  QTest::mouseClick(segments[1], Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseClick(segments[1], Qt::LeftButton, {}, QPoint(94, 27));
  QTest::mouseClick(segments[0], Qt::LeftButton, {}, segments[0]->rect().center());
  EXPECT_EQ(writes, (std::vector<QVariant>{QStringLiteral("service"), QStringLiteral("service"),
                                           QStringLiteral("manual")}));
}

// A wrapped text in a layout must get its wrapped height, not its one-line hint.
TEST_F(AppControls, AWrappedTextTakesTheHeightOfItsLinesInALayout) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* text = new PaintedText(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"),
                               QFont(), TextColor::primary, &window);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addStretch(1);
  window.resize(120, 400);
  window.show();
  // Pending layout events run so the layout has sized the text before it is measured.
  QCoreApplication::processEvents();
  // At 120 wide the twelve words need more than the one-line hint's height.
  ASSERT_GT(text->heightForWidth(120), text->sizeHint().height()) << "several lines at this width";
  EXPECT_EQ(text->height(), text->heightForWidth(120)) << "not held to one line";
}

// One text field serves the editor, the agent page and the cloud pages: it
// draws its text and placeholder in the scheme around it, on what lies below
// it, and a masked one gives nothing of its text away.
TEST_F(AppControls, TextFieldsDrawInTheirSchemeAndMaskedOnesKeepTheirText) {
  // Each scheme gets a fresh host and fresh fields.
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
    const ThemeColors c = ThemeColors::of(scheme);
    QWidget host;
    host.setFixedSize(300, 60);
    host.setAutoFillBackground(true);
    auto* typed = new AppTextField(&host);
    // The placeholder comes from a lambda calling L10n::tr, so it can change with the language, as
    // the checks below show.
    auto* empty = new AppTextField(AppTextField::Kind::plain, [] { return L10n::tr("Herstelsleutel"); }, &host);
    typed->setGeometry(10, 5, 280, 22);
    empty->setGeometry(10, 32, 280, 22);
    // Wide glyphs so the first 60 points hold enough text pixels to sample.
    typed->setText(QStringLiteral("WWWWWWWW"));
    // The scheme is fixed after the fields were made, as a page fixes it around them.
    Theme::setSchemeOverride(&host, scheme);
    const QImage image = host.grab().toImage();
    // Only the first 60 points are searched for text colour.
    const QRect typedArea(typed->geometry().topLeft(), QSize(60, typed->height()));
    EXPECT_LE(closestIn(image, typedArea, over(c.surface, c.text)), 40) << "the text";
    EXPECT_LE(closestIn(image, QRect(empty->geometry().topLeft(), QSize(60, empty->height())), over(c.surface, c.muted)),
              40)
        << "the placeholder";
    // Two points before the right edge the surface shows through, so the field draws no background
    // of its own.
    EXPECT_LE(distance(image.pixelColor(typed->geometry().right() - 2, typed->geometry().center().y()), c.surface), 2)
        << "no panel of its own";
  }

  // The label follows the language.
  const QString language = Preferences::standard().language();
  Preferences::standard().setLanguage(QStringLiteral("nl"));
  AppTextField field(AppTextField::Kind::masked, [] { return L10n::tr("Herstelsleutel"); });
  // Under Dutch the placeholder is the Dutch source text.
  EXPECT_EQ(field.placeholderText(), "Herstelsleutel");
  Preferences::standard().setLanguage(QStringLiteral("en"));
  EXPECT_EQ(field.placeholderText(), "Recovery key");
  // The accessible name follows the same translated label.
  EXPECT_EQ(field.accessibleName(), "Recovery key");
  Preferences::standard().setLanguage(language);

  // Masked: dots on screen, and no way to copy or drag the text out.
  field.setText(QStringLiteral("geheim-123"));
  EXPECT_EQ(field.text(), "geheim-123");
  // The masked display must not contain the typed text.
  EXPECT_FALSE(field.displayText().contains(QStringLiteral("geheim")));
  EXPECT_EQ(field.contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_TRUE(field.inputMethodHints().testFlag(Qt::ImhSensitiveData));
  // A known value is put on the clipboard; after select-all and copy it must still be there.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  field.selectAll();
  field.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

// Checks roles, names, values and selection states that assistive tools read.
TEST_F(AppControls, AccessibilitySeesWhatEachControlIs) {
  uitest::MotionOff off;
  QWidget window;
  window.resize(420, 200);
  // A switch without a visible label, still named by its label.
  auto* sw = new AppToggle(QStringLiteral("Automatic backup"), Binding<bool>::stored(true), AppSwitchStyle{false},
                           &window);
  auto* select = new AppSelect(Binding<QVariant>::stored(QStringLiteral("nothing")), QStringLiteral("Dienst"),
                               sortOptions(), true, &window);
  select->setGeometry(0, 40, 400, 29);
  auto* segmented = new AppSegmentedControl(Binding<QVariant>::stored(QStringLiteral("account")),
                                            QStringLiteral("Weergave"), sortOptions(), &window);
  segmented->setGeometry(0, 80, 300, 35);
  auto* menu = new AppActionMenu(QStringLiteral("Categorie"), QStringLiteral("calendar"), {}, &window);
  menu->setGeometry(0, 130, 28, 28);
  window.show();

  QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(sw);
  ASSERT_NE(toggle, nullptr);
  // The switch reports the CheckBox role, and its checked state follows the stored true.
  EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
  EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Automatic backup")) << "the hidden label still names it";
  EXPECT_TRUE(toggle->state().checked);

  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(select->field());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role(), QAccessible::Button);
  // The name is the caption translated, and the value is the dash because nothing matches no
  // option.
  EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Service"));
  EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("\u2014"));

  const auto segments = segmented->segments();
  // Only the segment whose value is stored reports itself selected.
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(segments[0])->state().selected);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(segments[2])->state().selected);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(segments[2])->text(QAccessible::Name), QStringLiteral("Account"));

  QAccessibleInterface* trigger = QAccessible::queryAccessibleInterface(menu);
  // The trigger's name is its title translated, and it sets no tooltip.
  EXPECT_EQ(trigger->text(QAccessible::Name), QStringLiteral("Category"));
  EXPECT_TRUE(menu->toolTip().isEmpty());

  // Titles follow the interface language.
  Preferences::standard().setLanguage(QStringLiteral("de"));
  // Still the dash: switching language does not make nothing match.
  EXPECT_EQ(select->selectedTitle(), QStringLiteral("\u2014"));
  // Under German the account title reads Konto, so names are translated again after the switch.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(segments[2])->text(QAccessible::Name), QStringLiteral("Konto"));
}

}  // namespace
}  // namespace pelmora
