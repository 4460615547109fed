// The owner's password sheet on the test display: over the main window and
// over the tray panel, whichever asked; a wrong password and cancelling leave
// the guarded action undone, the right one runs it. PAM reads a service file
// of the test's own that accepts one password.
#include <QScreen>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/PasswordSheet.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using testing::waitUntil;

class PasswordSheetTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    const auto script = pam.path() / "check-password.sh";
    std::ofstream(script) << "#!/bin/sh\nIFS= read -r password\n"
                             "[ \"$(printf '%s' \"$password\" | tr -d '\\000')\" = 'juist wachtwoord' ]\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(pam.path() / "pelmora") << "auth required pam_exec.so expose_authtok quiet " << script.string()
                                          << "\n";
    Preferences::standard().setVerificationWindow(0);
    AppModel::Dependencies d = dependencies();
    d.ownerAuthenticator = &owner;
    model = std::make_unique<AppModel>(std::move(d));
  }

  // Asks to delete the account and waits for the sheet.
  PasswordSheet* askToDelete(const OTPAccount& account) {
    model->deleteAccount(account);
    if (!waitUntil([&] { return prompt.sheet() && prompt.sheet()->isVisible(); })) return nullptr;
    return prompt.sheet();
  }

  // Waits for the check's outcome and clears the notice it leaves.
  std::optional<QString> outcome() {
    waitUntil([&] { return model->notice().has_value(); }, std::chrono::seconds(10));
    const auto notice = model->notice();
    scheduler.advance(3);
    return notice;
  }

  // Types through the sheet's window, as the keyboard does: the keys go where
  // the application sends them, not straight to a chosen widget.
  static void type(PasswordSheet* sheet, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(sheet->windowHandle(), *c);
  }

  // Where a sheet belongs over `window`: centred, just below its top edge.
  // Centred, at the sheets' usual distance from the top, or higher where the
  // window is too short for that: the sheet never hangs past its bottom.
  static QPoint sheetPlace(const QWidget& window, const QWidget& sheet) {
    const QRect frame = window.geometry();
    const int top = std::clamp(frame.height() - sheet.height(), 0, SheetDialog::kTopOffset);
    return QPoint(frame.x() + (frame.width() - sheet.width()) / 2, frame.y() + top);
  }

  pelmora::testing::TemporaryDirectory pam;
  PasswordSheetPrompt prompt{[this] { return static_cast<QWidget*>(window.get()); }};
  PamOwnerAuthenticator owner{prompt, {"pelmora", pam.path().string(), PamPasswordCheck::currentUserName()}};
};

TEST_F(PasswordSheetTest, OverTheMainWindowAWrongPasswordAndCancellingDeleteNothing) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));

  PasswordSheet* sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &w);
  EXPECT_EQ(sheet->pos(), sheetPlace(w, *sheet));
  EXPECT_EQ(sheet->title(), "Bevestig dat jij het bent");
  EXPECT_EQ(sheet->reason(), "Verwijder Bank: me uit Pelmora");
  ASSERT_TRUE(waitUntil([&] { return sheet->passwordField()->hasFocus(); }));
  EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Password);
  save(screenshot(&w), "password-sheet-main-window.png");

  // Typed into the focused field through the window, Return confirms.
  type(sheet, "fout");
  EXPECT_EQ(sheet->passwordField()->text(), "fout");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  click(sheet->cancelButton());
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  type(sheet, "juist wachtwoord");
  click(sheet->confirmButton());
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_FALSE(vault.account(account.id));
}

// The usual way there: the delete confirmation's button. The confirmation
// goes, the password sheet takes its place and the keyboard.
TEST_F(PasswordSheetTest, FromTheDeleteConfirmationTheSheetTakesItsPlace) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));
  root().setDeleteCandidate(account);
  DeleteConfirmation* confirmation = root().sheets()->deleteConfirmation();
  ASSERT_NE(confirmation, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
  click(confirmation->deleteButton());

  ASSERT_TRUE(waitUntil([&] { return prompt.sheet() && prompt.sheet()->isVisible(); }));
  PasswordSheet* sheet = prompt.sheet();
  EXPECT_EQ(sheet->parentWidget(), &w);
  EXPECT_FALSE(confirmation->isVisible());
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }));
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_FALSE(vault.account(account.id));
}

TEST_F(PasswordSheetTest, OverTheTrayPanelThatAsked) {
  const OTPAccount account = store("Bank", "me");
  showWindow();
  QuickAccessPanel panel(*model);
  panel.openBeside(QRect(600, 0, 24, 24));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  drainEvents();

  PasswordSheet* sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &panel);
  EXPECT_EQ(sheet->pos(), sheetPlace(panel, *sheet));
  EXPECT_LE(sheet->geometry().bottom(), panel.geometry().bottom()) << "the one-code panel is short";
  // The screen itself: the panel and the sheet as the display stacks them.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  drainEvents();
  const QRect both = panel.geometry().united(sheet->geometry()).adjusted(-8, -8, 8, 8);
  save(panel.screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height()).toImage(),
       "password-sheet-tray-panel.png");

  // The keyboard reaches the sheet, not the panel's search field beneath it.
  type(sheet, "fout");
  EXPECT_EQ(sheet->passwordField()->text(), "fout");
  EXPECT_TRUE(panel.search().isEmpty());
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));
  EXPECT_TRUE(panel.isVisible()) << "the panel stays open for the next try";

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &panel);
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(panel.isVisible());

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_FALSE(vault.account(account.id));
}

// Nothing of the application has the keyboard (the window was closed while a
// backup downloaded): the main window comes back with the question on it.
TEST_F(PasswordSheetTest, AskedInTheBackgroundTheMainWindowComesBack) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  w.close();
  ASSERT_TRUE(waitUntil([&] { return w.isHidden(); }));

  PasswordSheet* sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(sheet->parentWidget(), &w);
  click(sheet->cancelButton());
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));
}

}  // namespace
}  // namespace pelmora::windowtest
