// The main of the code-list tests: a QApplication on the test services' X
// display (PELMORA_TEST_DISPLAY) when there is one. Without it the widget tests
// skip themselves with a message; pure layout tests still run (offscreen).
#include <QApplication>

#include <gtest/gtest.h>

#include "VostrandCore/Foundation/Crypto.h"

int main(int argc, char** argv) {
  vostrand::Crypto::keepLibraryStateUntilExit();
  const QByteArray display = qgetenv("PELMORA_TEST_DISPLAY");
  if (!display.isEmpty()) {
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
