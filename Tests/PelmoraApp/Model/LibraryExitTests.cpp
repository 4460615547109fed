// Programs whose threads are still ending as they exit (Qt's pool threads are
// detached): the cryptographic library must not free its state under those
// threads, nor drop theirs, which LeakSanitizer reports as leaked and which
// made test programs fail now and then.
#include <gtest/gtest.h>

#include <QProcess>

TEST(LibraryExit, ThreadsEndingAfterMainLoseNoLibraryState) {
  QProcess probe;
  probe.start(QStringLiteral(LIBRARY_EXIT_PROBE), {});
  ASSERT_TRUE(probe.waitForFinished(60'000));
  const QByteArray errors = probe.readAllStandardError();
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0) << errors.toStdString();
  EXPECT_FALSE(errors.contains("LeakSanitizer")) << errors.toStdString();
}
