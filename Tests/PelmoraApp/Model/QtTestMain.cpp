// The main of the application's test programs: a QApplication on the offscreen
// platform unless the environment names another, and no PG* variables.
#include <QApplication>

#include <gtest/gtest.h>

#include "PelmoraApp/CloudBackup/PostgresClient.h"
#include "VostrandCore/Foundation/Crypto.h"

int main(int argc, char** argv) {
  // As the application's main does, before any thread exists.
  pelmora::PostgresClient::clearEnvironment();
  vostrand::Crypto::keepLibraryStateUntilExit();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
