// The Qt clipboard adapter on a real X display: our writes and other programs'
// writes both move the change count, codes are marked as secrets, and the timed
// clearing removes only what is still ours. Another program is this test binary
// started with --copy TEXT, which owns the clipboard until it loses it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/QtPasteboard.h"
#include "VostrandCore/Safety/ClipboardPolicy.h"

namespace {

std::unique_ptr<QGuiApplication> application;

// The other program: copies the text, says so, and stays to serve it until the
// test ends it (or ten seconds pass).
int copyAsAnotherProgram(int argc, char** argv, const char* text) {
  QGuiApplication app(argc, argv);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QString::fromUtf8(text));
  QTimer::singleShot(10000, &app, &QCoreApplication::quit);
  std::cout << "ready" << std::endl;
  return app.exec();
}

}  // namespace

namespace pelmora::testing {
namespace {

class XClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!application) GTEST_SKIP() << "PELMORA_TEST_DISPLAY is not set: no X display for the clipboard test";
  }

  // Starts the other program and waits until it owns the clipboard.
  std::unique_ptr<QProcess> anotherProgramCopies(const char* text) {
    auto process = std::make_unique<QProcess>();
    process->start(QCoreApplication::applicationFilePath(), {"--copy", QString::fromUtf8(text)});
    EXPECT_TRUE(process->waitForStarted(10000));
    EXPECT_TRUE(waitUntil([&] { return process->readAllStandardOutput().contains("ready") || !process->isOpen(); }));
    return process;
  }
};

TEST_F(XClipboardTest, CopyChangeCountAndClearingOnlyWhenUnchanged) {
  QtPasteboard pasteboard;
  QClipboard* clipboard = QGuiApplication::clipboard();

  const auto start = pasteboard.changeCount();
  pasteboard.clearContents();
  pasteboard.setString("123456", true);
  const auto copied = pasteboard.changeCount();
  EXPECT_EQ(copied, start + 2);
  EXPECT_EQ(pasteboard.string(), "123456");
  ASSERT_NE(clipboard->mimeData(), nullptr);
  EXPECT_EQ(clipboard->mimeData()->data(QtPasteboard::passwordManagerHint), "secret");

  // Our own write is counted once: no late notice moves the count afterwards.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(pasteboard.changeCount(), copied);

  // Unchanged: cleared.
  EXPECT_TRUE(vostrand::ClipboardPolicy::clearIfUnchanged(pasteboard, copied, "123456"));
  EXPECT_FALSE(pasteboard.string());

  // Not a secret: no mark.
  pasteboard.setString("instructies", false);
  EXPECT_TRUE(clipboard->mimeData()->data(QtPasteboard::passwordManagerHint).isEmpty());

  // Another program copies, even the very same text: the count moves and the
  // clearing leaves its copy alone.
  pasteboard.clearContents();
  pasteboard.setString("654321", true);
  const auto ours = pasteboard.changeCount();
  auto other = anotherProgramCopies("654321");
  ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() != ours; }));
  EXPECT_FALSE(vostrand::ClipboardPolicy::clearIfUnchanged(pasteboard, ours, "654321"));
  EXPECT_EQ(pasteboard.string(), "654321");
  EXPECT_FALSE(clipboard->ownsClipboard());

  pasteboard.setString("klaar", false);
  EXPECT_TRUE(clipboard->ownsClipboard());
  other->terminate();
  other->waitForFinished(10000);
}

}  // namespace
}  // namespace pelmora::testing

int main(int argc, char** argv) {
  const char* display = std::getenv("PELMORA_TEST_DISPLAY");
  if (display && *display) {
    setenv("DISPLAY", display, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) return copyAsAnotherProgram(argc, argv, argv[2]);
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  const bool listing = testing::GTEST_FLAG(list_tests);
  if (display && *display && !listing) application = std::make_unique<QGuiApplication>(argc, argv);
  const int status = RUN_ALL_TESTS();
  application.reset();
  return status;
}
