#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <memory>

#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Controls/WindowActivation.h"
#include "PelmoraApp/Look/Theme.h"

// The controls on a real X server without a compositing manager or a window
// manager (the test services' Xvfb): translucent windows are not available
// there, so the pop-up list must come as a square opaque panel, and still
// work; and nothing keeps dialogs over their windows, or hands them the
// keyboard, but the sheets themselves.
namespace pelmora {
namespace {

using uitest::distance;
using uitest::over;

class AppControlsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const QByteArray display = qgetenv("PELMORA_TEST_DISPLAY");
    if (!display.isEmpty()) {
      qputenv("DISPLAY", display);
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
    uitest::application();
  }
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs the test display (run under scripts/with-test-services.sh)";
    }
  }
};

TEST_F(AppControlsX11, WithoutACompositorTheListIsOpaqueAndWorks) {
  uitest::MotionOff off;
  EXPECT_FALSE(PopupPanel::translucencyAvailable()) << "Xvfb runs no compositing manager";

  QWidget window;
  Theme::setSchemeOverride(&window, ColorScheme::light);
  window.resize(420, 120);
  QVariant value = QStringLiteral("a");
  std::vector<bool> shownWhileWriting;
  AppSelect* select = nullptr;
  Binding<QVariant> binding{[&] { return value; }, [&](const QVariant& v) {
                              shownWhileWriting.push_back(select->list() && select->list()->isVisible());
                              value = v;
                            }};
  select = new AppSelect(binding, QStringLiteral("Dienst"),
                         {{QStringLiteral("a"), QStringLiteral("Alpha"), false},
                          {QStringLiteral("b"), QStringLiteral("Beta"), false}},
                         true, &window);
  select->setGeometry(10, 10, 400, 29);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QTest::mouseClick(select->field(), Qt::LeftButton, {}, select->field()->rect().center());
  ASSERT_TRUE(select->isExpanded());
  PopupPanel* list = select->list();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  EXPECT_FALSE(list->isTranslucent());
  EXPECT_EQ(list->size(), list->panel()->size());
  EXPECT_EQ(list->size(), QSize(175, 6 + 30 + 2 + 30 + 6));

  const QImage image = list->grab().toImage();
  const QColor border = over(Theme::surface(ColorScheme::light), Theme::hairline(ColorScheme::light));
  EXPECT_LE(distance(image.pixelColor(0, 0), border), 3);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 255);
  EXPECT_LE(distance(image.pixelColor(3, 3), Theme::surface(ColorScheme::light)), 2);
  EXPECT_TRUE(image.save(QString::fromStdString((testing::artifactsDir() / "select-list-x11-opaque.png").string())));

  const auto rows = list->panel()->findChildren<AppPlainButton*>();
  ASSERT_EQ(rows.size(), 2);
  QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
  EXPECT_EQ(value, QVariant(QStringLiteral("b")));
  EXPECT_EQ(shownWhileWriting, std::vector<bool>{true});
  EXPECT_FALSE(select->isExpanded());
}

// Lets the X server and Qt trade every event that is on its way, including
// the work that the sheets put off by a turn.
void settle() {
  for (int turn = 0; turn < 3; ++turn) {
    QGuiApplication::sync();
    testing::drainEvents();
    QTest::qWait(30);
  }
}

// Whether `top` is what the X server shows, and a click reaches, at its middle,
// and stands over `below` in the stacking order.
::testing::AssertionResult onTopOf(QWidget* top, QWidget* below) {
  const WId shown = uitest::windowAt(top->mapToGlobal(top->rect().center()));
  if (shown != top->winId()) return ::testing::AssertionFailure() << "another window covers its middle";
  const auto order = uitest::stackingOrder();
  const auto at = [&](QWidget* w) { return std::find(order.begin(), order.end(), w->winId()) - order.begin(); };
  if (at(top) <= at(below)) return ::testing::AssertionFailure() << "it stands below";
  return ::testing::AssertionSuccess();
}

QWidget* filler(QWidget* parent, QSize size) {
  auto* content = new QWidget(parent);
  content->setFixedSize(size);
  return content;
}

// A sheet with a block of content of `size`.
class TestSheet : public SheetDialog {
 public:
  TestSheet(QWidget* window, QSize size) : SheetDialog(window) {
    block = filler(this, size);
    content_->addWidget(block);
  }
  QWidget* block;
};

class SheetStack : public AppControlsX11 {
 protected:
  // A window with a sheet over it, and an alert over the sheet: another
  // sheet of the window (the model's error alert) or a dialog of the sheet's
  // own (the editor's QR warning).
  void show(bool alertFromTheSheet) {
    window = std::make_unique<QWidget>();
    window->setGeometry(60, 60, 540, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(uitest::activate(*window));
    sheet = new TestSheet(window.get(), QSize(480, 400));
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    settle();
    if (alertFromTheSheet) {
      alert = new QDialog(sheet, Qt::Dialog | Qt::FramelessWindowHint);
      alert->setWindowModality(Qt::WindowModal);
      alert->setGeometry(sheet->geometry().center().x() - 150, sheet->y() + 40, 300, 120);
    } else {
      alert = new TestSheet(window.get(), QSize(300, 100));
    }
    alert->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    settle();
  }

  void TearDown() override {
    delete alert.data();
    delete sheet.data();
    window.reset();
    testing::drainEvents();
  }

  std::unique_ptr<QWidget> window;
  QPointer<SheetDialog> sheet;
  QPointer<QDialog> alert;
};

TEST_F(SheetStack, AnAlertOverASheetStaysOnTopWhateverComesForward) {
  for (const bool alertFromTheSheet : {false, true}) {
    SCOPED_TRACE(alertFromTheSheet ? "a dialog of the sheet" : "another sheet of the window");
    show(alertFromTheSheet);
    EXPECT_TRUE(onTopOf(alert, sheet)) << "when it comes";

    // The window comes forward, as an agent's request brings it.
    window->raise();
    window->activateWindow();
    settle();
    EXPECT_TRUE(onTopOf(alert, sheet)) << "after the window came forward";
    EXPECT_TRUE(onTopOf(sheet, window.get()));

    // A request's sheet comes over all of them, is answered, and goes.
    auto* approval = new TestSheet(window.get(), QSize(380, 120));
    window->raise();
    approval->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(approval));
    settle();
    EXPECT_TRUE(onTopOf(approval, alert));
    approval->done(QDialog::Accepted);
    settle();
    EXPECT_TRUE(onTopOf(alert, sheet)) << "after the request's sheet went";

    // Answered, the alert leaves the sheet on top, taking the input again.
    alert->done(QDialog::Accepted);
    settle();
    EXPECT_TRUE(onTopOf(sheet, window.get()));
    TearDown();
  }
}

// Without a window manager nothing but the application hands the keyboard to
// a window. An alert that comes as another sheet of the window while a sheet
// is open takes it (Return and Escape must answer it at once), keeps it when
// the window comes forward, and leaves it to the sheet once answered.
TEST_F(SheetStack, AnotherSheetOverASheetTakesTheKeyboardAndGivesItBack) {
  show(false);
  EXPECT_EQ(uitest::focusedWindow(), alert->winId()) << "the X server sends the keys elsewhere";
  EXPECT_EQ(QApplication::activeWindow(), alert.data());

  // The window comes forward, as an agent's request brings it.
  window->activateWindow();
  settle();
  EXPECT_EQ(uitest::focusedWindow(), alert->winId()) << "after the window came forward";

  alert->done(QDialog::Accepted);
  settle();
  EXPECT_EQ(uitest::focusedWindow(), sheet->winId()) << "after the alert was answered";
  EXPECT_EQ(QApplication::activeWindow(), sheet.data());
}

// ---------------------------------------------------------------------------
// Where a sheet stands

// Content taller than the window scrolls inside a sheet that ends with the
// window; when the window grows the sheet takes the room, and scrolls no more
// once its content fits.
TEST_F(AppControlsX11, ASheetStaysWithinItsWindowAndScrollsWhatIsTaller) {
  QWidget window;
  window.setGeometry(60, 40, 540, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TestSheet sheet(&window, QSize(402, 700));
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  settle();
  QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
  EXPECT_EQ(sheet.geometry(), QRect(window.x() + (540 - sheet.width()) / 2, window.y(), sheet.width(), 600))
      << "from the window's top to its bottom";
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(sheet.width(), 402 + 48 + bar->width()) << "the content keeps its width beside the bar";
  EXPECT_EQ(bar->maximum(), 700 + 48 - 600);

  // The end of the content scrolls into view, inside the window.
  bar->setValue(bar->maximum());
  settle();
  const QPoint end = sheet.block->mapToGlobal(QPoint(sheet.block->width() / 2, sheet.block->height()));
  EXPECT_EQ(end.y(), window.geometry().bottom() + 1 - 24);
  EXPECT_EQ(uitest::windowAt(end - QPoint(0, 10)), sheet.winId()) << "nothing covers it";

  window.resize(540, 900);
  settle();
  EXPECT_EQ(sheet.height(), 748);
  EXPECT_EQ(sheet.y(), window.y() + SheetDialog::kTopOffset);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(sheet.width(), 402 + 48);

  // Content that grows while it is shown is treated alike.
  sheet.block->setFixedHeight(1000);
  settle();
  EXPECT_EQ(sheet.geometry(), QRect(window.x() + (540 - sheet.width()) / 2, window.y(), sheet.width(), 900));
  EXPECT_TRUE(bar->isVisible());
}

}  // namespace
}  // namespace pelmora
