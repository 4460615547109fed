// The owner's password sheet on the test display: over the main window and
// over the tray panel, whichever asked, also when the question comes from a
// pop-up list; the sheet stays up while PAM checks and after a wrong password,
// three tries in all; cancelling, the third wrong try and a sheet that goes
// away unanswered leave the guarded action undone, the right password runs
// it. PAM reads a service file of the test's own that accepts one password.
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "PelmoraApp/Agents/AgentDetailView.h"
#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/PasswordSheet.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using testing::waitUntil;

class PasswordSheetTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    // Each check notes itself in `tries` and, while the file `hold` exists,
    // waits for it to go (ten seconds at most).
    const auto script = pam.path() / "check-password.sh";
    std::ofstream(script) << "#!/bin/sh\nIFS= read -r password\n"
                          << "echo try >> '" << tries.string() << "'\n"
                          << "n=0; while [ -e '" << hold.string() << "' ] && [ $n -lt 500 ]; do sleep 0.02; "
                          << "n=$((n+1)); done\n"
                             "[ \"$(printf '%s' \"$password\" | tr -d '\\000')\" = 'juist wachtwoord' ]\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(pam.path() / "pelmora") << "auth required pam_exec.so expose_authtok quiet " << script.string()
                                          << "\n";
    Preferences::standard().setVerificationWindow(0);
    AppModel::Dependencies d = dependencies();
    d.ownerAuthenticator = &owner;
    model = std::make_unique<AppModel>(std::move(d));
  }

  int triesMade() const {
    std::ifstream in(tries);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // Asks to delete the account and waits for the sheet.
  PasswordSheet* askToDelete(const OTPAccount& account) {
    model->deleteAccount(account);
    if (!waitUntil([&] { return prompt.sheet() && prompt.sheet()->isVisible(); })) return nullptr;
    return prompt.sheet();
  }

  // Asks to delete the account the usual way, with the delete confirmation's
  // button, and waits for the sheet.
  PasswordSheet* confirmToDelete(const OTPAccount& account) {
    root().setDeleteCandidate(account);
    DeleteConfirmation* confirmation = root().sheets()->deleteConfirmation();
    if (!confirmation || !QTest::qWaitForWindowExposed(confirmation)) return nullptr;
    click(confirmation->deleteButton());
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
  static void type(const QPointer<PasswordSheet>& sheet, const char* text) {
    ASSERT_TRUE(sheet) << "the sheet is gone";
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

  // Types a password and confirms it with Return, and waits for the check's
  // verdict: the sheet closed, or it takes the next try.
  static void tryPassword(QPointer<PasswordSheet> sheet, const char* password) {
    type(sheet, password);
    if (!sheet) return;
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    waitUntil([&] { return !sheet || !sheet->isVisible() || !sheet->isChecking(); }, std::chrono::seconds(10));
  }

  // A closed pop-up list is deleted later, as soon as the application's event
  // loop turns; the test's own turns of the loop leave that to this call.
  static void deleteClosedLists() {
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainEvents();
  }

  pelmora::testing::TemporaryDirectory pam;
  const std::filesystem::path tries = pam.path() / "tries.log";
  const std::filesystem::path hold = pam.path() / "hold";
  PasswordSheetPrompt prompt{[this] { return static_cast<QWidget*>(window.get()); }};
  PamOwnerAuthenticator owner{prompt, {"pelmora", pam.path().string(), PamPasswordCheck::currentUserName()}};
};

TEST_F(PasswordSheetTest, OverTheMainWindowAWrongPasswordMayBeTypedAgain) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));

  QPointer<PasswordSheet> sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &w);
  EXPECT_EQ(sheet->pos(), sheetPlace(w, *sheet));
  EXPECT_EQ(sheet->title(), "Bevestig dat jij het bent");
  EXPECT_EQ(sheet->reason(), "Verwijder Bank: me uit Pelmora");
  EXPECT_EQ(sheet->status(), "");
  ASSERT_TRUE(waitUntil([&] { return sheet->passwordField()->hasFocus(); }));
  EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Password);
  save(screenshot(&w), "password-sheet-main-window.png");

  // Typed into the focused field through the window, Return confirms. A wrong
  // password is said to be wrong on the sheet, which takes the next try.
  const QSize size = sheet->size();
  type(sheet, "fout");
  EXPECT_EQ(sheet->passwordField()->text(), "fout");
  tryPassword(sheet, "");
  ASSERT_TRUE(sheet && sheet->isVisible());
  EXPECT_EQ(sheet->status(), "Onjuist wachtwoord. Probeer het opnieuw.");
  EXPECT_TRUE(sheet->passwordField()->text().isEmpty());
  EXPECT_TRUE(sheet->passwordField()->hasFocus());
  EXPECT_EQ(sheet->size(), size) << "the sheet does not jump when it speaks";
  EXPECT_FALSE(model->notice());
  save(screenshot(&w), "password-sheet-wrong-password.png");
  tryPassword(sheet, "juist wachtwoord");
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_FALSE(sheet && sheet->isVisible());
  EXPECT_FALSE(vault.account(account.id));
  EXPECT_EQ(triesMade(), 2);
}

// Three wrong passwords are the answer no, as with sudo and polkit; Escape
// and Cancel are no at once, whatever was typed.
TEST_F(PasswordSheetTest, ThreeWrongTriesOrCancellingDeleteNothing) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));

  QPointer<PasswordSheet> sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  tryPassword(sheet, "fout");
  tryPassword(sheet, "nog fout");
  ASSERT_TRUE(sheet && sheet->isVisible());
  tryPassword(sheet, "weer fout");
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_FALSE(sheet && sheet->isVisible());
  EXPECT_EQ(triesMade(), 3);
  EXPECT_TRUE(vault.account(account.id));

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  tryPassword(sheet, "fout");
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  type(sheet, "juist wachtwoord");
  click(sheet->cancelButton());
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));
  EXPECT_EQ(triesMade(), 4) << "cancelling checks nothing";
}

// PAM takes its time (and more after a wrong password): meanwhile the sheet
// says that it is checking and takes no second password. Cancelling then is
// the answer, and the check's late verdict changes nothing.
TEST_F(PasswordSheetTest, WhileThePasswordIsCheckedTheSheetSaysSoAndWaits) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));

  std::ofstream(hold).flush();
  QPointer<PasswordSheet> sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return triesMade() == 1; }));
  EXPECT_TRUE(sheet->isChecking());
  EXPECT_EQ(sheet->status(), "Controleren…");
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  EXPECT_TRUE(sheet->passwordField()->isReadOnly());
  EXPECT_EQ(sheet->passwordField()->text(), "juist wachtwoord") << "its dots stay while it is checked";
  save(screenshot(&w), "password-sheet-checking.png");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  drainEvents();
  std::filesystem::remove(hold);
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_EQ(triesMade(), 1) << "Return during the check sent nothing more";
  EXPECT_FALSE(vault.account(account.id));

  const OTPAccount other = store("Mail", "me");
  std::ofstream(hold).flush();
  sheet = askToDelete(other);
  ASSERT_NE(sheet, nullptr);
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return triesMade() == 2; }));
  click(sheet->cancelButton());
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  // The right password's verdict comes after the answer: it counts no more.
  std::filesystem::remove(hold);
  QThreadPool::globalInstance()->waitForDone();
  drainEvents();
  EXPECT_TRUE(vault.account(other.id));
  EXPECT_FALSE(model->notice());
  EXPECT_NE(askToDelete(other), nullptr) << "the model waits for no earlier question";
}

// The usual way there: the delete confirmation's button. The confirmation
// goes, the password sheet takes its place and the keyboard.
TEST_F(PasswordSheetTest, FromTheDeleteConfirmationTheSheetTakesItsPlace) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));
  PasswordSheet* sheet = confirmToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &w);
  EXPECT_FALSE(root().sheets()->deleteConfirmation()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }));
  type(sheet, "juist wachtwoord");
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_FALSE(vault.account(account.id));
}

// Cancelled, the sheet hands the keyboard back to the window, also where no
// window manager would: the confirmation it took the place of is gone by then.
TEST_F(PasswordSheetTest, CancelledFromTheDeleteConfirmationTheWindowHasTheKeyboardAgain) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));
  const struct {
    const char* name;
    std::function<void(PasswordSheet&)> cancel;
  } ways[] = {
      {"Escape", [](PasswordSheet& sheet) { QTest::keyClick(sheet.windowHandle(), Qt::Key_Escape); }},
      {"Cancel", [](PasswordSheet& sheet) { click(sheet.cancelButton()); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    QPointer<PasswordSheet> sheet = confirmToDelete(account);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == sheet->windowHandle(); }));
    way.cancel(*sheet);
    EXPECT_EQ(outcome(), "Actie niet bevestigd");
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == w.windowHandle(); }))
        << "the keyboard is with " << (QGuiApplication::focusWindow() ? "another window" : "no window");
    EXPECT_EQ(QApplication::activeWindow(), &w);
  }
  EXPECT_TRUE(vault.account(account.id));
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
  tryPassword(sheet, "");
  EXPECT_EQ(sheet->status(), "Onjuist wachtwoord. Probeer het opnieuw.");
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(vault.account(account.id));
  save(panel.screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height()).toImage(),
       "password-sheet-tray-panel-wrong-password.png");

  // Cancelled: the panel says so, in its footer.
  QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
  EXPECT_TRUE(panel.isVisible()) << "the panel stays open for the next try";
  EXPECT_EQ(panel.noticeText(), "Actie niet bevestigd");
  drainEvents();
  save(panel.grab().toImage(), "tray-panel-notice.png");
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_EQ(panel.noticeText(), "") << "it goes with the model's notice";

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &panel);
  tryPassword(sheet, "juist wachtwoord");
  EXPECT_EQ(outcome(), "Account verwijderd");
  EXPECT_FALSE(vault.account(account.id));
}

// A select handles its choice while its list is still open (it writes the
// value, then closes the list): the question that the choice raises belongs to
// the window, not to the list, and stays when the list goes. So does a
// question that comes while a list is open (a restore that ends meanwhile).
TEST_F(PasswordSheetTest, AQuestionFromAPopUpListBelongsToTheWindow) {
  const OTPAccount bank = store("Bank", "me", true);
  const OTPAccount mail = store("Mail", "me");
  vostrand::AgentRecord agent;
  agent.id = UUID::random();
  agent.name = "Build agent";
  agent.publicKey = vostrand::Ed25519PrivateKey::generate().publicKey().raw();
  agent.createdAt = vostrand::Date{1'799'000'000};
  vault.saveAgents({agent});
  MainWindow& w = showWindow();
  root().showSection(Section::agent);
  auto* page = w.findChild<AgentPage*>();
  ASSERT_NE(page, nullptr);
  page->navigate(AgentRoute::detail(agent.id));
  drainEvents();
  const auto select = [&] {
    auto* detail = qobject_cast<AgentDetailView*>(page->currentView());
    return detail ? detail->accessTab()->row(bank.id)->modeSelect() : nullptr;
  };
  ASSERT_NE(select(), nullptr);
  ASSERT_TRUE(activate(w));

  // "Automatisch" picked in the account's access select.
  click(select()->field());
  ASSERT_NE(select()->list(), nullptr);
  const auto rows = select()->list()->panel()->findChildren<AppPlainButton*>();
  ASSERT_EQ(rows.size(), 3);
  click(rows[1]);
  ASSERT_TRUE(waitUntil([&] { return prompt.sheet() && prompt.sheet()->isVisible(); }));
  QPointer<PasswordSheet> sheet = prompt.sheet();
  EXPECT_EQ(sheet->parentWidget(), &w);
  EXPECT_EQ(select()->list(), nullptr);
  deleteClosedLists();
  ASSERT_TRUE(sheet && sheet->isVisible()) << "the list took the sheet along";
  EXPECT_FALSE(model->notice());
  save(screenshot(&w), "password-sheet-agent-access.png");
  ASSERT_TRUE(waitUntil([&] { return sheet->passwordField()->hasFocus(); }));
  tryPassword(sheet, "juist wachtwoord");
  EXPECT_EQ(outcome(), "Agentrecht bijgewerkt");
  ASSERT_EQ(model->brokerAgents().size(), 1u);
  EXPECT_EQ(model->brokerAgents()[0].grants.at(bank.id).mode, vostrand::GrantMode::auto_);
  EXPECT_EQ(select()->selectedTitle(), "Automatisch");

  // A question while the list is open; the list closes after it.
  ASSERT_TRUE(activate(w));
  click(select()->field());
  ASSERT_NE(select()->list(), nullptr);
  sheet = askToDelete(mail);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &w);
  select()->setExpanded(false);
  deleteClosedLists();
  ASSERT_TRUE(sheet && sheet->isVisible()) << "the list took the sheet along";
  click(sheet->cancelButton());
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(mail.id));
}

// A sheet that goes away unanswered (the window it was shown over is gone) is
// a cancelled question: the action does not run, and the next sensitive
// action asks again instead of waiting for an answer that never comes.
TEST_F(PasswordSheetTest, ASheetThatGoesAwayUnansweredCancelsItsQuestion) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  auto panel = std::make_unique<QuickAccessPanel>(*model);
  panel->openBeside(QRect(600, 0, 24, 24));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  drainEvents();
  QPointer<PasswordSheet> sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->parentWidget(), panel.get());
  type(sheet, "juist wachtwoord");
  panel.reset();
  EXPECT_FALSE(sheet);
  EXPECT_EQ(outcome(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));

  sheet = askToDelete(account);
  ASSERT_NE(sheet, nullptr) << "verification still waits for the sheet that went away";
  EXPECT_EQ(sheet->parentWidget(), &w);
  tryPassword(sheet, "juist wachtwoord");
  EXPECT_EQ(outcome(), "Account verwijderd");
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
