#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Look/Theme.h"

// The pop-up list on a real X server without a compositing manager (the test
// services' Xvfb): translucent windows are not available there, so the list
// must come as a square opaque panel, and still work.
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

}  // namespace
}  // namespace pelmora
