/*
 * Starts the application: clears the environment and keeps the crypto library's state before any
 * thread exists, names the application, then launches a single-instance PelmoraApplication and
 * runs Qt's event loop.
 */
#include <QApplication>

#include "PelmoraApp/CloudBackup/PostgresClient.h"
#include "PelmoraApp/Shell/PelmoraApplication.h"
#include "VostrandCore/Foundation/Crypto.h"

int main(int argc, char** argv) {
  // Before the first thread starts: the environment cannot change safely later.
  pelmora::PostgresClient::clearEnvironment();
  vostrand::Crypto::keepLibraryStateUntilExit();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelmora"));
  QApplication::setDesktopFileName(QStringLiteral("pelmora"));

  pelmora::PelmoraApplication::Options options;
  options.singleInstance = true;
  pelmora::PelmoraApplication pelmora(std::move(options));
  // When launch() declines, the process exits with status 0 without entering the event loop.
  if (!pelmora.launch()) return 0;
  return QApplication::exec();
}
