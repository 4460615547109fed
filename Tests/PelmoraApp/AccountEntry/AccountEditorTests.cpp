// The account editor sheet on the test services' X display, as a person uses
// it: Return in each kind of field, Escape, the camera sheet's hand-off, the
// paste button and the warning alert, the image picker feeding the export
// preview, the label row, switching sections, and screenshots in both schemes.
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/AccountEditor.h"
#include "PelmoraApp/AccountEntry/CameraScanner.h"
#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/AccountEntry/LinkSection.h"
#include "PelmoraApp/AccountEntry/ManualSection.h"
#include "PelmoraApp/AccountEntry/MigrationPreview.h"
#include "PelmoraApp/AccountEntry/QRWarningAlert.h"
#include "PelmoraApp/Codes/CodesTestSupport.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Controls/WindowActivation.h"
#include "PelmoraApp/Look/Style.h"
#include "Support/MigrationLinks.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::testing {
namespace {

using Mode = AccountEditorState::Mode;
using vostrand::OTPAccount;
using vostrand::OTPAlgorithm;
using vostrand::UUID;

// The link used across these tests; its issuer and name give the recognised label "Bank: me" that
// several checks expect, and its first 30 characters alone do not make a valid link.
constexpr char kLink[] = "otpauth://totp/Bank:me?secret=JBFHX9CSUMMI2IFV&issuer=Bank";

std::string exportPage(std::uint64_t index) {
  const std::string n = std::to_string(index + 1);
  // The third account has an empty issuer, so its preview label is the name alone, as the image
  // test checks.
  return migrationLink({{"Dienst " + n, "een", migrationSecret(std::uint32_t(index * 10 + 1))},
                        {"Dienst " + n, "twee@voorbeeld.nl", migrationSecret(std::uint32_t(index * 10 + 2))},
                        {"", "drie " + n, migrationSecret(std::uint32_t(index * 10 + 3))}},
                       3, index, 11);
}

// A stand-in for the camera scanner: an empty dialog whose scan the test makes.
struct FakeCamera {
  // The returned factory keeps the scan callback and locale it is handed, makes a fresh 300x200
  // dialog parented to the given widget, counts the opening and returns the dialog. Each call
  // replaces the stored callback, so `scan` always reaches the callback of the most recent sheet.
  CameraSheetFactory factory() {
    return [this](std::function<void(const QString&)> onScan, const QString& localeCode, QWidget* parent) {
      scan = std::move(onScan);
      locale = localeCode;
      dialog = new QDialog(parent);
      dialog->resize(300, 200);
      ++opened;
      return dialog.data();
    };
  }
  // Calling this plays the part of a decoded code reaching the editor.
  std::function<void(const QString&)> scan;
  QString locale;
  // A QPointer, so checks made after the editor closes or deletes the dialog read null rather than
  // a dangling pointer.
  QPointer<QDialog> dialog;
  // Counts the sheets made, proving that each camera button click creates a new one.
  int opened = 0;
};

class AccountEditorTest : public ::testing::Test, protected ModelDoubles {
 protected:
  // Skips the test when there is no X display. It sets Dutch so the expected texts below match,
  // and starts in the light scheme before the model is built on the scoped preferences.
  void SetUp() override {
    PELMORA_REQUIRE_DISPLAY();
    preferences->setLanguage("nl");
    Preferences::standard().setAppearance(QStringLiteral("light"));
    model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
  }

  // Deletes the sheet, and the editor with it, then puts the shared appearance back to light so a
  // dark screenshot run does not carry over into other tests.
  void TearDown() override {
    sheet.reset();
    Preferences::standard().setAppearance(QStringLiteral("light"));
  }

  // The editor in a frameless dialog, as the main window's sheet holds it.
  AccountEditor& open(std::optional<OTPAccount> existing = std::nullopt, AccountEditorServices services = {}) {
    // Each call replaces any earlier sheet and deletes the editor in it, so a test can open
    // several in a row; `editor` then points at the new one.
    sheet = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(sheet.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize makes the dialog take the editor's size hint, which the screenshot test
    // compares with AccountEditor::kWidth.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Unless the test supplies its own service, the paste button reads the fixture's `pasteboard`
    // at click time, so tests set it before clicking.
    if (!services.pasteboardText) services.pasteboardText = [this] { return pasteboard; };
    // The dismissal callback only counts. Tests read `dismissals` to see whether saving, Escape or
    // Cancel closed the sheet, and the editor stays alive afterwards.
    editor = new AccountEditor(*model, std::move(existing), [this] { ++dismissals; }, sheet.get(), std::move(services));
    layout->addWidget(editor);
    sheet->move(100, 60);
    sheet->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    // Activation gives the sheet keyboard focus so key clicks reach it. Draining events lets
    // layout and state updates settle before the test looks.
    EXPECT_TRUE(uitest::activate(*sheet));
    drainEvents();
    return *editor;
  }

  // Adds an SHA1 account with a 30-second period straight to the vault, then refreshes the model
  // so the editor sees it.
  OTPAccount store(const std::string& issuer, const std::string& name, int digits = 6) {
    OTPAccount account(UUID::random(), issuer, name, kSecret, OTPAlgorithm::sha1, digits, 30, false);
    vault.add(account);
    model->refresh();
    return account;
  }

  // Writes a QR picture of `text` into the temporary directory by running qrencode with module
  // size 5 and margin 4, and returns its path. The test fails if the tool takes more than ten
  // seconds or exits with a non-zero code.
  QString qrPNG(const std::string& name, const std::string& text) {
    const QString file = QString::fromStdString((directory.path() / name).string());
    QProcess qrencode;
    qrencode.start("qrencode", {"-o", file, "-s", "5", "-m", "4", QString::fromStdString(text)});
    EXPECT_TRUE(qrencode.waitForFinished(10000));
    EXPECT_EQ(qrencode.exitCode(), 0);
    return file;
  }

  // Two codes side by side in one picture.
  QString twoCodes(const std::string& name, const QString& left, const QString& right) {
    // The canvas adds 20 px on the left, 20 px between the codes and 20 px on the right, plus 20
    // px above and below. Two 200x200 codes give a 460x240 picture with the codes at x=20 and
    // x=240.
    const QImage a(left), b(right);
    QImage canvas(a.width() + b.width() + 60, std::max(a.height(), b.height()) + 40, QImage::Format_RGB32);
    // The white fill leaves the margins and the gap between the codes blank.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(20, 20, a);
    painter.drawImage(a.width() + 40, 20, b);
    painter.end();
    const QString file = QString::fromStdString((directory.path() / name).string());
    EXPECT_TRUE(canvas.save(file));
    return file;
  }

  // Drains events after the key, so whatever Return starts (intake, alert or save) has finished
  // before the assertions.
  void pressReturn(QWidget* target) {
    QTest::keyClick(target, Qt::Key_Return);
    drainEvents();
  }

  // Focuses the dialog itself rather than any field, to test what Return and Escape do outside the
  // text fields.
  QWidget* focusOnSheet() {
    sheet->setFocus(Qt::OtherFocusReason);
    drainEvents();
    return sheet.get();
  }

  // Drains events first, so the saved picture shows the latest state.
  void shot(const std::string& name) {
    drainEvents();
    saveShot(sheet.get(), "account-editor-" + name);
  }

  // Changes the shared appearance and drains events, so the new scheme reaches the widgets before
  // they are opened or grabbed.
  void setDark(bool dark) {
    Preferences::standard().setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    drainEvents();
  }

  // Motion is turned off for the whole test, so hover tints and other animations finish at once.
  // The directory holds the generated pictures.
  MotionOff motionOff;
  TemporaryDirectory directory;
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QDialog> sheet;
  AccountEditor* editor = nullptr;
  // The default pasteboard service returns this; when it is empty, there is nothing to paste.
  QString pasteboard;
  int dismissals = 0;
};

// ---------------------------------------------------------------------------
// Keys

TEST_F(AccountEditorTest, ReturnInTheLinkFieldOnlyHandsItsTextToTheIntake) {
  // Typing is only checked and previewed. Return hands the field's text to the intake, which
  // clears the field, and Return elsewhere on the sheet then saves the link taken.
  AccountEditor& e = open();
  LinkSection* link = e.linkSection();
  EXPECT_FALSE(e.primaryButton()->isEnabled());
  EXPECT_EQ(e.primaryButton()->title(), "Toevoegen ↗");
  EXPECT_EQ(link->linkField()->echoMode(), QLineEdit::Password) << "the link carries the key";

  link->linkField()->setFocus();
  // The first 30 characters make an incomplete link, so the status shows the invalid message;
  // typing the rest turns it into the recognised label.
  QTest::keyClicks(link->linkField(), QString(kLink).left(30));
  drainEvents();
  EXPECT_TRUE(link->statusShown());
  EXPECT_EQ(link->status()->text(), "Dit lijkt geen geldige 2FA-link.");
  QTest::keyClicks(link->linkField(), QString(kLink).mid(30));
  drainEvents();
  EXPECT_EQ(link->status()->text(), "Herkend: Bank: me") << "recognised while typing";
  EXPECT_TRUE(e.primaryButton()->isEnabled());
  // Recognising the link while typing enables the button, but the parsed link stays empty until
  // Return.
  EXPECT_FALSE(e.state().parsedLink()) << "not taken over before Return";

  pressReturn(link->linkField());
  EXPECT_TRUE(e.state().parsedLink());
  // After the intake the field is empty, while the status keeps showing the recognised account.
  EXPECT_EQ(link->linkField()->text(), "");
  EXPECT_EQ(link->status()->text(), "Herkend: Bank: me");
  EXPECT_EQ(dismissals, 0) << "Return in the link field never saves";
  EXPECT_TRUE(vault.accounts().empty());

  // Return in the now empty field: the intake's warning, still nothing saved.
  pressReturn(link->linkField());
  // This is an ASSERT because qrAlert() may be null until a warning has been raised.
  ASSERT_TRUE(e.qrAlert());
  ASSERT_TRUE(e.qrAlert()->isVisible());
  EXPECT_EQ(e.qrAlert()->message(), "Er is geen QR-code of link om te importeren.");
  EXPECT_EQ(dismissals, 0);
  // Return on the alert closes it and clears the state's warning flag.
  pressReturn(e.qrAlert());
  EXPECT_FALSE(e.qrAlert()->isVisible());
  EXPECT_FALSE(e.state().qrWarning());
  EXPECT_TRUE(vault.accounts().empty());

  // Elsewhere in the sheet Return is the primary button.
  ASSERT_TRUE(uitest::activate(*sheet));
  // With focus on the dialog, Return presses the enabled primary button. It saves the link taken
  // earlier and dismisses once.
  pressReturn(focusOnSheet());
  EXPECT_EQ(dismissals, 1);
  ASSERT_EQ(vault.accounts().size(), 1u);
  EXPECT_EQ(vault.accounts().front().label(), "Bank: me");
}

TEST_F(AccountEditorTest, ReturnInTheOtherFieldsPressesThePrimaryButtonOnlyWhileItIsEnabled) {
  AccountEditor& e = open();
  // The manual button switches to the manual section and changes the title.
  QTest::mouseClick(e.linkSection()->manualButton(), Qt::LeftButton);
  drainEvents();
  ManualSection* manual = e.manualSection();
  ASSERT_TRUE(manual->isVisible());
  EXPECT_EQ(e.titleText()->text(), "Handmatig toevoegen.");

  manual->nameField()->setFocus();
  QTest::keyClicks(manual->nameField(), "me@example.org");
  // With only a name there is no key, so the primary button is disabled and Return does nothing,
  // whether in the field or on the sheet.
  pressReturn(manual->nameField());
  EXPECT_EQ(dismissals, 0) << "no key yet: the button is disabled";
  pressReturn(focusOnSheet());
  EXPECT_EQ(dismissals, 0);
  EXPECT_TRUE(vault.accounts().empty());

  manual->secretField()->setFocus();
  // The key is typed in lower case with spaces, and the saved secret below is upper case without
  // them, so the manual key is normalised before saving.
  QTest::keyClicks(manual->secretField(), "jbsw y3dp ehpk 3pxp");
  drainEvents();
  EXPECT_TRUE(e.primaryButton()->isEnabled());
  // Once the key enables the button, Return in the key field saves and closes.
  pressReturn(manual->secretField());
  EXPECT_EQ(dismissals, 1);
  ASSERT_EQ(vault.accounts().size(), 1u);
  EXPECT_EQ(vault.accounts().front().secret, "JBFHX9CSUMMI2IFV");
}

TEST_F(AccountEditorTest, EscapeAndCancelCloseWithoutSaving) {
  AccountEditor& e = open();
  // Gives the state a recognised link so the primary button could save, which shows that Escape
  // and Cancel ignore it.
  e.change([](AccountEditorState& state) { state.acceptPayload(kLink); });
  QTest::keyClick(focusOnSheet(), Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(dismissals, 1);
  QTest::mouseClick(e.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(dismissals, 2);
  EXPECT_TRUE(vault.accounts().empty());
}

// ---------------------------------------------------------------------------
// Sources

TEST_F(AccountEditorTest, TheCameraSheetClosesAtOnceAndItsTextArrivesAQuarterSecondLater) {
  // The fake factory records the locale, so the German setting checks that the sheet receives the
  // preference's language code.
  FakeCamera camera;
  AccountEditorServices services;
  services.camera = camera.factory();
  preferences->setLanguage("de");
  AccountEditor& e = open(std::nullopt, services);

  QTest::mouseClick(e.linkSection()->cameraButton(), Qt::LeftButton);
  drainEvents();
  ASSERT_EQ(camera.opened, 1);
  ASSERT_TRUE(camera.dialog);
  EXPECT_TRUE(camera.dialog->isVisible());
  EXPECT_EQ(camera.dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(camera.locale, "de");
  EXPECT_TRUE(e.state().showingCamera());

  // The timer starts before the scan to measure how long the editor waits before handling the
  // text.
  QElapsedTimer elapsed;
  elapsed.start();
  camera.scan(kLink);
  // A second result on the same sheet is dropped. Had it arrived as text, it would raise the
  // warning checked below.
  camera.scan("tweede scan");  // one result per sheet
  EXPECT_FALSE(e.state().showingCamera());
  EXPECT_TRUE(!camera.dialog || !camera.dialog->isVisible()) << "the camera sheet is gone at once";
  EXPECT_FALSE(e.state().parsedLink()) << "the text is not handled yet";
  // Waits up to three seconds. The lower bound of 200 ms leaves some slack below the quarter
  // second.
  ASSERT_TRUE(waitUntil([&] { return e.state().parsedLink().has_value(); }, std::chrono::seconds(3)));
  EXPECT_GE(elapsed.elapsed(), 200);
  EXPECT_EQ(e.state().parsedLink()->label(), "Bank: me");
  drainEvents();
  EXPECT_FALSE(e.state().qrWarning()) << "the second scan was dropped";

  // Closed without a scan: nothing arrives.
  QTest::mouseClick(e.linkSection()->cameraButton(), Qt::LeftButton);
  drainEvents();
  ASSERT_EQ(camera.opened, 2);
  // Rejecting the second sheet without a scan ends the camera state. A scan sent to its callback
  // afterwards is ignored: after 400 ms, longer than the hand-off delay, the earlier link still
  // holds.
  camera.dialog->reject();
  drainEvents();
  EXPECT_FALSE(e.state().showingCamera());
  camera.scan("otpauth://totp/Laat:na?secret=JBFHX9CSUMMI2IFV");
  QTest::qWait(400);
  EXPECT_EQ(e.state().parsedLink()->label(), "Bank: me");
}

// Uses the real CameraScanner. PELMORA_CAMERA_IMAGES is set before each click because the scanner
// reads it when it opens.
TEST_F(AccountEditorTest, TheCameraButtonOpensTheScannerWhoseFirstCodeIsRecognised) {
  // The scanner shows these pictures in place of a camera; it reads them from
  // the environment when it opens.
  const QString code = qrPNG("camera.png", kLink);
  const QString blank = QString::fromStdString((directory.path() / "blank.png").string());
  QImage white(400, 300, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(blank));
  // The guard unsets the variable when the test ends, even after a failed ASSERT, so later tests
  // see no images.
  const auto restore = qScopeGuard([] { qunsetenv("PELMORA_CAMERA_IMAGES"); });
  // French checks that the scanner's close button follows the sheet's language rather than a fixed
  // one.
  preferences->setLanguage("fr");
  AccountEditor& e = open();

  qputenv("PELMORA_CAMERA_IMAGES", code.toUtf8());
  QTest::mouseClick(e.linkSection()->cameraButton(), Qt::LeftButton);
  // Checked before the first frame can arrive: the code is found at once.
  const QPointer<CameraScanner> scanner(qobject_cast<CameraScanner*>(e.cameraSheet()));
  ASSERT_NE(scanner, nullptr);
  EXPECT_TRUE(scanner->isVisible());
  EXPECT_EQ(scanner->windowModality(), Qt::WindowModal);
  auto* close = dynamic_cast<TextButton*>(scanner->closeButton());
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->title(), "Fermer") << "the scanner speaks the sheet's language";
  EXPECT_TRUE(e.state().showingCamera());

  ASSERT_TRUE(waitUntil([&] { return e.state().parsedLink().has_value(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(!scanner || !scanner->isVisible()) << "the scanner closed before the link arrived";
  EXPECT_FALSE(e.state().showingCamera());
  // After the hand-off the editor no longer holds a camera sheet.
  EXPECT_EQ(e.cameraSheet(), nullptr);
  EXPECT_EQ(e.state().parsedLink()->label(), "Bank: me");
  EXPECT_TRUE(e.primaryButton()->isEnabled());

  // Closed without a code: nothing arrives and the sheet stays as it was.
  qputenv("PELMORA_CAMERA_IMAGES", blank.toUtf8());
  QTest::mouseClick(e.linkSection()->cameraButton(), Qt::LeftButton);
  drainEvents();
  auto* second = qobject_cast<CameraScanner*>(e.cameraSheet());
  ASSERT_NE(second, nullptr);
  QTest::mouseClick(second->closeButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(e.cameraSheet(), nullptr);
  EXPECT_FALSE(e.state().showingCamera());
  EXPECT_FALSE(e.state().qrWarning());
  EXPECT_EQ(e.state().parsedLink()->label(), "Bank: me");
}

TEST_F(AccountEditorTest, PasteGoesToTheIntakeAndEveryRefusalShowsTheAlert) {
  AccountEditor& e = open();
  // The leading spaces and trailing newline do not stop recognition, and the text goes to the
  // intake without ever entering the field.
  pasteboard = "  " + QString(kLink) + "\n";
  QTest::mouseClick(e.linkSection()->pasteButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(e.linkSection()->status()->text(), "Herkend: Bank: me");
  EXPECT_EQ(e.linkSection()->linkField()->text(), "") << "the pasted text never enters the field";

  // With the pasteboard empty, each click is refused with the alert. Round 0 closes it with OK and
  // round 1 with Escape, and both clear the warning.
  pasteboard.clear();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QTest::mouseClick(e.linkSection()->pasteButton(), Qt::LeftButton);
    drainEvents();
    QRWarningAlert* alert = e.qrAlert();
    ASSERT_TRUE(alert && alert->isVisible());
    EXPECT_EQ(alert->title(), "QR-code niet herkend");
    EXPECT_EQ(alert->message(), "Er is geen QR-code of link om te importeren.");
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    if (round == 0) {
      QTest::mouseClick(alert->okButton(), Qt::LeftButton);
    } else {
      QTest::keyClick(alert, Qt::Key_Escape);
    }
    drainEvents();
    EXPECT_FALSE(alert->isVisible());
    EXPECT_FALSE(e.state().qrWarning());
  }
  EXPECT_TRUE(e.state().parsedLink()) << "a refusal keeps the recognised link";
}

TEST_F(AccountEditorTest, APickedImageFillsTheExportPreview) {
  // One picture holds pages 1 and 3 of a three-page export. Reading both codes gives six rows and
  // a progress of 2/3.
  const QString picture = twoCodes("pages.png", qrPNG("p1.png", exportPage(0)), qrPNG("p3.png", exportPage(2)));
  int picks = 0;
  AccountEditorServices services;
  // The picker checks that it is parented to the sheet and that the state marks an image import as
  // running. The first pick reports a cancel with no path, and later picks return the picture.
  services.pickImage = [&](QWidget* parent, std::function<void(std::optional<QString>)> done) {
    ++picks;
    EXPECT_EQ(parent, sheet.get());
    EXPECT_TRUE(editor->state().importingImage());
    done(picks == 1 ? std::optional<QString>() : std::optional<QString>(picture));
  };
  AccountEditor& e = open(std::nullopt, services);
  QTest::mouseClick(e.linkSection()->imageButton(), Qt::LeftButton);  // cancelled
  drainEvents();
  // A cancelled pick ends the import without raising the warning.
  EXPECT_FALSE(e.state().importingImage());
  EXPECT_FALSE(e.state().qrWarning());
  QTest::mouseClick(e.linkSection()->imageButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_FALSE(e.state().importingImage());

  MigrationPreview* preview = e.linkSection()->preview();
  ASSERT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->progress()->text(), "2/3 QR");
  EXPECT_TRUE(preview->hint()->isVisible());
  // The link status is hidden while the preview shows.
  EXPECT_FALSE(e.linkSection()->statusShown());
  // Rows follow page order: 0-2 come from page 1 and 3-5 from page 3, so row 4 is the second
  // account of page 3.
  ASSERT_EQ(preview->rows().size(), 6u);
  EXPECT_EQ(preview->rows()[0]->label(), "Dienst 1: een");
  EXPECT_EQ(preview->rows()[2]->label(), "drie 1") << "no issuer: the name alone";
  EXPECT_EQ(preview->rows()[4]->label(), "Dienst 3: twee@voorbeeld.nl");
  // The title counts the rows switched on: six here, and five after row 1 is switched off.
  EXPECT_EQ(e.primaryButton()->title(), "Importeer 6 nu ↗");
  // Six rows are more than the list shows at once: it stops at its height and scrolls.
  EXPECT_EQ(preview->list()->height(), MigrationPreview::kListMaxHeight);

  QTest::mouseClick(preview->rows()[1], Qt::LeftButton);
  drainEvents();
  EXPECT_FALSE(preview->rows()[1]->isOn());
  EXPECT_EQ(e.primaryButton()->title(), "Importeer 5 nu ↗");

  // Restart hides the preview and gives the button back its plain add title.
  QTest::mouseClick(preview->restartButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_FALSE(e.linkSection()->preview()->isVisible());
  EXPECT_EQ(e.primaryButton()->title(), "Toevoegen ↗");
}

TEST_F(AccountEditorTest, PointingAtASourceButtonTintsOnlyThatOne) {
  AccountEditor& e = open();
  QRSourceButton* image = e.linkSection()->imageButton();
  QRSourceButton* camera = e.linkSection()->cameraButton();
  // Enter and leave events are sent straight to the widgets, so the test does not depend on where
  // the pointer is.
  auto enter = [](QWidget* widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(widget, &event);
  };
  auto leave = [](QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
  };
  enter(image);
  EXPECT_TRUE(image->highlighted());
  EXPECT_FALSE(camera->highlighted());
  leave(image);
  enter(camera);
  EXPECT_FALSE(image->highlighted());
  EXPECT_TRUE(camera->highlighted());
  // The state records the title of the hovered source and clears it on leave.
  EXPECT_EQ(e.state().hoveredQRSource(), "Scan met camera");
  leave(camera);
  EXPECT_FALSE(e.state().hoveredQRSource());
  EXPECT_DOUBLE_EQ(camera->highlightLevel(), 0) << "with motion off the tint goes at once";

  // A title too long for its button shrinks, to no less than 80 per cent.
  const int full = Style::smallMono().pixelSize();
  EXPECT_EQ(camera->titleFont().pixelSize(), full);
  camera->setFixedWidth(130);
  EXPECT_LT(camera->titleFont().pixelSize(), full);
  camera->setFixedWidth(60);
  EXPECT_GE(camera->titleFont().pixelSize(), int(full * QRSourceButton::kMinimumTitleScale));
}

// ---------------------------------------------------------------------------
// Sections and labels

TEST_F(AccountEditorTest, SwitchingSectionsKeepsWhatWasTyped) {
  // The typed link, the key, the reveal setting and the open extra options all survive a trip to
  // the other section and back.
  AccountEditor& e = open();
  e.linkSection()->linkField()->setFocus();
  QTest::keyClicks(e.linkSection()->linkField(), "otpauth://");
  QTest::mouseClick(e.linkSection()->manualButton(), Qt::LeftButton);
  drainEvents();
  ASSERT_TRUE(e.backButton()->isVisible());
  EXPECT_EQ(e.backButton()->title(), "← QR of link");
  EXPECT_FALSE(e.manualSection()->linkButton()->isVisible()) << "only while editing";
  ManualSection* manual = e.manualSection();
  EXPECT_EQ(manual->secretField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(manual->secretField()->placeholderText(), "Plak sleutel");
  manual->secretField()->setFocus();
  QTest::keyClicks(manual->secretField(), "abc");
  drainEvents();
  // "abc" is not an acceptable key, so the warning shows while it is being typed.
  EXPECT_TRUE(manual->keyWarning()->isVisible());
  // Reveal switches the key field to normal echo and relabels the button.
  QTest::mouseClick(manual->revealButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(manual->secretField()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(manual->revealButton()->title(), "Verberg");
  QTest::mouseClick(manual->extraOptionsButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_TRUE(manual->extraOptions()->isVisible());
  EXPECT_EQ(manual->extraOptionsButton()->accessibleValue(), "Uitgevouwen");
  // Two digit options are offered, and the algorithm starts at SHA1.
  EXPECT_EQ(manual->digitsSelect()->options().size(), 2);
  EXPECT_EQ(manual->algorithmSelect()->selectedTitle(), "SHA1");

  QTest::mouseClick(e.backButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_TRUE(e.linkSection()->isVisible());
  EXPECT_EQ(e.linkSection()->linkField()->text(), "otpauth://");
  EXPECT_EQ(e.linkSection()->status()->text(), "Dit lijkt geen geldige 2FA-link.");
  QTest::mouseClick(e.linkSection()->manualButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(manual->secretField()->text(), "abc");
  EXPECT_TRUE(manual->extraOptions()->isVisible()) << "the extra options stay open";
}

TEST_F(AccountEditorTest, EditingShowsTheAccountWithTheKeyHidden) {
  // Stores an 8-digit account. Editing opens straight in the manual section with the edit title
  // and no back button.
  const OTPAccount account = store("Bank", "me", 8);
  AccountEditor& e = open(account);
  ManualSection* manual = e.manualSection();
  EXPECT_EQ(e.titleText()->text(), "Account bewerken.");
  EXPECT_FALSE(e.backButton()->isVisible());
  EXPECT_EQ(manual->issuerField()->text(), "Bank");
  EXPECT_EQ(manual->nameField()->text(), "me");
  // The stored key is never shown: the field is empty, its placeholder says that leaving it keeps
  // the key, and there is no reveal button. The save button is enabled even though the field is
  // empty.
  EXPECT_EQ(manual->secretField()->text(), "");
  EXPECT_EQ(manual->secretField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(manual->secretField()->placeholderText(), "Ongewijzigd · plak een nieuwe sleutel om te vervangen");
  EXPECT_FALSE(manual->revealButton()->isVisible());
  EXPECT_EQ(e.primaryButton()->title(), "Bewaar ↗");
  EXPECT_TRUE(e.primaryButton()->isEnabled());
  // The link button shows only while editing. It switches to the link section and keeps the edit
  // title.
  QTest::mouseClick(manual->linkButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_TRUE(e.linkSection()->isVisible());
  EXPECT_EQ(e.titleText()->text(), "Account bewerken.");
}

TEST_F(AccountEditorTest, TheLabelRowListsNoLabelFirstThenTheModelsLabelsOnOneLine) {
  AccountEditor& e = open();
  // The model has no labels yet, so the row is hidden. Labels saved after opening make it appear
  // once events are drained.
  EXPECT_FALSE(e.labelRowShown());
  ASSERT_TRUE(model->saveLabel(std::nullopt, "Werk", LabelColor::blue()));
  // A line separator between the words: shown as a space, on one line.
  const QString longName = QString::fromUtf8("Privé\u2028rekeningen ") + QString(200, u'x');
  ASSERT_TRUE(model->saveLabel(std::nullopt, longName, LabelColor::green()));
  drainEvents();
  EXPECT_TRUE(e.labelRowShown());
  const auto& options = e.labelSelect()->options();
  ASSERT_EQ(options.size(), 3);
  EXPECT_EQ(options[0].displayTitle(), "Geen label");
  EXPECT_EQ(options[1].displayTitle(), "Werk");
  // Expected: the name with the separator shown as a space, cut to its first 160 characters.
  EXPECT_EQ(options[2].displayTitle(), ("Privé rekeningen " + QString(200, u'x')).left(160));
  EXPECT_EQ(e.labelSelect()->selectedTitle(), "Geen label");
  // However long the titles are, the select stays within its maximum width.
  EXPECT_LE(e.labelSelect()->width(), AccountEditor::kLabelSelectMaxWidth);
}

// ---------------------------------------------------------------------------
// Screenshots

TEST_F(AccountEditorTest, ScreenshotsInBothSchemes) {
  // The saved label makes the label row appear in the pictures, and the stored account is the one
  // opened for editing.
  ASSERT_TRUE(model->saveLabel(std::nullopt, "Werk", LabelColor::blue()));
  const OTPAccount account = store("GitHub", "octocat@example.org");
  // For each scheme the appearance is set first and new sheets are opened afterwards, so they are
  // built in that scheme.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const std::string scheme = dark ? "dark" : "light";
    setDark(dark);
    const QColor surface = Theme::surface(dark ? ColorScheme::dark : ColorScheme::light);

    AccountEditor& adding = open();
    EXPECT_EQ(sheet->width(), AccountEditor::kWidth);
    shot("add-" + scheme);
    const QImage image = sheet->grab().toImage();
    // The pixel at (4,4) must lie within 2 of the theme's surface colour, so the background
    // reaches the corner.
    EXPECT_LE(uitest::distance(image.pixelColor(4, 4), surface), 2);

    // Switches to manual mode, then fills the fields and opens the extra options through the state
    // in a single change.
    adding.setMode(Mode::manual);
    adding.change([](AccountEditorState& state) {
      state.setIssuer("GitHub");
      state.setName("octocat@example.org");
      state.setSecret("JBSW Y3DP");
      state.setAdvanced(true);
    });
    shot("manual-extra-options-" + scheme);
    EXPECT_TRUE(adding.manualSection()->extraOptions()->isVisible());

    // Opening the stored account replaces the adding sheet.
    open(account);
    shot("edit-" + scheme);

    AccountEditor& importing = open();
    // Two consecutive pages taken in one change give the 2/3 progress that is shown.
    importing.change([](AccountEditorState& state) {
      state.acceptPayload(QString::fromStdString(exportPage(0)));
      state.acceptPayload(QString::fromStdString(exportPage(1)));
    });
    EXPECT_EQ(importing.linkSection()->preview()->progress()->text(), "2/3 QR");
    shot("export-2-of-3-" + scheme);
  }
}

}  // namespace
}  // namespace pelmora::testing
