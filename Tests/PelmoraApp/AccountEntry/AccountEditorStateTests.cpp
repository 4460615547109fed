// The account editor's rules without its widgets: what each payload becomes,
// the pages of an export, when the sheet can save, and what saving hands the
// model (over a real vault in an in-memory keychain).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/AccountEditorState.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/MigrationLinks.h"
#include "VostrandCore/Accounts/GoogleMigrationError.h"
#include "VostrandCore/Accounts/TOTPError.h"
#include "VostrandCore/Keychain/KeychainError.h"

namespace pelmora::testing {
namespace {

using Mode = AccountEditorState::Mode;
using vostrand::OTPAccount;
using vostrand::OTPAlgorithm;
using vostrand::UUID;

constexpr char kLink[] = "otpauth://totp/Bank:me@example.org?secret=JBFHX9CSUMMI2IFV&issuer=Bank";
constexpr char kOtherLink[] = "otpauth://totp/Mail:me?secret=GEZDGNBVGY3TQOJQ&algorithm=SHA256&digits=8&period=60";

// SetUp switches the language to "nl" before the model is built, so every warning the sheet
// produces here is in Dutch; these constants must match a translation table's text exactly, and
// changing that text means changing them too.
const QString kNothingToImport = "Er is geen QR-code of link om te importeren.";
const QString kExportWhileEditing = "Open het plusje om een Google Authenticator-export te importeren.";
const QString kNoKey = "Deze QR bevat geen ondersteunde 2FA-sleutel. Kies een instel-QR of Google Authenticator-export.";
const QString kNextPage = "Scan de volgende Google-QR uit dezelfde export, of kies ‘Opnieuw beginnen’.";
const QString kOtherExport = "Deze QR hoort bij een andere export. Kies ‘Opnieuw beginnen’ voor een nieuwe reeks.";
const QString kPageRead = "Deze QR is al gelezen. Scan de volgende QR uit de export.";
const QString kAlreadyStored = "Deze sleutels staan al in Pelmora.";

// Page `index` (from 0) of a three-page export with id 7: two accounts each,
// named after the page.
std::string page(std::uint64_t index, std::uint64_t size = 3, std::uint64_t id = 7) {
  // Pages are numbered from 1 in their texts: index 0 gives service "Dienst 1" with accounts "a1"
  // and "b1", index 2 gives "Dienst 3" with "a3" and "b3".
  const std::string n = std::to_string(index + 1);
  // Secrets are seeded from index*10+1 and index*10+2, so page 0 uses 1 and 2 and page 2 uses 21
  // and 22. No two accounts in one export share a key, which lets import counts be checked.
  // Passing another size or id gives a page of a different export, as the refusal cases use.
  return migrationLink({{"Dienst " + n, "a" + n, migrationSecret(std::uint32_t(index * 10 + 1))},
                        {"Dienst " + n, "b" + n, migrationSecret(std::uint32_t(index * 10 + 2))}},
                       size, index, id);
}

// The editor takes Qt strings, while the cases are built from std::string.
QString q(const std::string& text) { return QString::fromStdString(text); }

// Reduces accounts to their labels so that order and content can be compared in a single
// assertion.
std::vector<std::string> labelsOf(const std::vector<OTPAccount>& accounts) {
  std::vector<std::string> labels;
  for (const auto& account : accounts) labels.push_back(account.label());
  return labels;
}

// Each test gets a fresh AppModel over the shared doubles; the vault and keychain used below come
// from ModelDoubles, and the model sees vault changes made behind its back only after refresh().
class EditorStateTest : public ::testing::Test, protected ModelDoubles {
 protected:
  void SetUp() override {
    // The language is set before the model exists, so the first titles and warnings are already
    // Dutch.
    preferences->setLanguage("nl");
    model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
  }

  // Writes straight into the vault and then refreshes the model, so an editor built from the
  // returned account edits one the model knows about.
  OTPAccount stored(const std::string& issuer, const std::string& name, bool agentAccess = false) {
    OTPAccount account(UUID::random(), issuer, name, "JBFHX9CSUMMI2IFV", OTPAlgorithm::sha1, 6, 30, agentAccess);
    vault.add(account);
    model->refresh();
    return account;
  }

  // Saves a new blue label through the model and returns its id; the test relies on the new label
  // being the last one in labels().
  UUID makeLabel(const QString& name) {
    EXPECT_TRUE(model->saveLabel(std::nullopt, name, LabelColor::blue()));
    return model->labels().back().id;
  }

  // Shared with the model; test 406 shows that changing its language changes the editor's texts at
  // once.
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
};

// ---------------------------------------------------------------------------
// Intake

TEST_F(EditorStateTest, EachPayloadIsRoutedToAccountPageOrWarning) {
  // The account handed to the editor in the editing cases.
  const OTPAccount existing = stored("Bank", "me");
  struct Case {
    const char* what;
    std::string payload;
    bool editing = false;
    bool pageHeld = false;  // page 1 of the export collected first
    std::optional<QString> warning = std::nullopt;
    std::optional<std::string> recognised = std::nullopt;  // the label of the recognised account
    // A case with no warning and no recognised label stands for an export page that was accepted.
    std::int64_t pages = 0;                 // pages held afterwards
  };
  // The data part cannot be read as an export, so the export reader reports invalidPayload rather
  // than invalidLink.
  const std::string invalidExport = "otpauth-migration://offline?data=!!!!";
  const std::vector<Case> cases{
      {"padded link", "  \t" + std::string(kLink) + " \n", false, false, std::nullopt, "Bank: me@example.org"},
      {"link while editing", kOtherLink, true, false, std::nullopt, "Mail: me"},
      {"capitalised export scheme", "OTPAUTH-MIGRATION://offline?" + page(1).substr(28), false, false, std::nullopt,
       std::nullopt, 1},
      // Routed as an export without "//"; the export reader says what is wrong.
      {"export without //", "otpauth-migration:offline?" + page(1).substr(28), false, false,
       vostrand::GoogleMigrationError::description(vostrand::GoogleMigrationError::invalidLink)},
      {"export while editing", page(1), true, false, kExportWhileEditing},
      {"capitalised export while editing", "Otpauth-Migration://offline?data=x", true, false, kExportWhileEditing},
      {"unreadable export", invalidExport, false, false,
       vostrand::GoogleMigrationError::description(vostrand::GoogleMigrationError::invalidPayload)},
      {"export of other host", "otpauth-migration://online?data=AA", false, false,
       vostrand::GoogleMigrationError::description(vostrand::GoogleMigrationError::invalidLink)},
      {"hotp link", "otpauth://hotp/Bank:me?secret=JBFHX9CSUMMI2IFV&counter=3", false, false, kNoKey},
      {"web address", "https://example.org/setup", false, false, kNoKey},
      {"plain text", "mijn sleutel", false, false, kNoKey},
      {"empty", "", false, false, kNothingToImport},
      {"blank", " \n\t ", false, false, kNothingToImport},
      {"link while pages held", kLink, false, true, kNextPage, std::nullopt, 1},
      {"text while pages held", "geen link", false, true, kNoKey, std::nullopt, 1},
      {"second page", page(2), false, true, std::nullopt, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Editing cases start from the stored account, adding cases from nothing.
    AccountEditorState state(*model, c.editing ? std::optional(existing) : std::nullopt);
    // Holding a page means page 0 of export 7 is already collected, so page counts in those cases
    // start at 1.
    if (c.pageHeld) state.acceptPayload(q(page(0)));
    // The held page must not warn, or the check below would read a leftover warning.
    ASSERT_FALSE(state.qrWarning());
    // Manual mode and the text "typed" are set first so that a refused payload can be shown to
    // leave both as they were.
    state.setMode(Mode::manual);
    state.setURI("typed");
    state.acceptPayload(q(c.payload));

    EXPECT_EQ(state.qrWarning(), c.warning);
    EXPECT_EQ(state.migration().pageCount(), c.pages);
    // A recognised single-account link empties the field, switches to link mode and becomes the
    // preview.
    if (c.recognised) {
      ASSERT_TRUE(state.parsedLink());
      EXPECT_EQ(state.parsedLink()->label(), *c.recognised);
      EXPECT_EQ(state.uri(), "") << "the field is emptied";
      EXPECT_EQ(state.mode(), Mode::link);
      ASSERT_TRUE(state.uriPreview());
      EXPECT_EQ(state.uriPreview()->label(), *c.recognised);
    } else {
      EXPECT_FALSE(state.parsedLink());
      // A page counts as accepted only when the page count rose: "second page" has 2 > 1, so the
      // field is emptied, while "link while pages held" has 1 > 1 false, so "typed" stays;
      // "capitalised export scheme" has 1 > 0.
      const bool pageAccepted = c.pages > (c.pageHeld ? 1 : 0);
      EXPECT_EQ(state.uri(), pageAccepted ? "" : "typed") << "only an accepted page empties the field";
      EXPECT_EQ(state.mode(), Mode::manual) << "a refusal changes nothing else";
    }
  }
}

TEST_F(EditorStateTest, AnAcceptedLinkClearsTheValidationMessageAndLaterTypingFollowsTheField) {
  AccountEditorState state(*model, std::nullopt);
  state.setMode(Mode::manual);
  // With nothing filled in, saving fails and the message is the description of invalidParameters.
  ASSERT_FALSE(state.save());  // no key: the initialiser refuses
  ASSERT_EQ(state.validationError(), vostrand::TOTPError::description(vostrand::TOTPError::invalidParameters));

  state.acceptPayload(kLink);
  // Taking over a link clears the earlier validation message and makes the sheet saveable.
  EXPECT_FALSE(state.validationError());
  EXPECT_TRUE(state.canSave());
  // An emptied field keeps the recognised account; typing replaces it.
  state.setURI("");
  EXPECT_TRUE(state.parsedLink());
  state.setURI("o");
  EXPECT_FALSE(state.parsedLink());
  EXPECT_FALSE(state.uriPreview());
  EXPECT_FALSE(state.canSave());
  // A link typed in full reads at once (nothing is taken over until Return or saving).
  state.setURI(kOtherLink);
  // A typed link only fills the preview; parsedLink is set only by a taken-over payload.
  EXPECT_FALSE(state.parsedLink());
  ASSERT_TRUE(state.uriPreview());
  EXPECT_EQ(state.uriPreview()->label(), "Mail: me");
  EXPECT_TRUE(state.canSave());
}

TEST_F(EditorStateTest, TheLinkFieldTakesOnlyAnExactExportLinkWithoutReturn) {
  // Page 0 of the default export.
  const std::string link = page(0);
  struct Case {
    const char* what;
    std::string typed;
    bool takenAtOnce;
    std::optional<QString> warningOnReturn;  // none: Return takes it
  };
  // Only a link typed exactly is taken while typing; a padded or capitalised one, or a one-account
  // link, is taken by Return without a warning, and broken exports warn only on Return.
  const std::vector<Case> cases{
      {"exact", link, true, std::nullopt},
      {"leading blank", " " + link, false, std::nullopt},
      {"capitalised scheme", "OTPAUTH-MIGRATION://" + link.substr(20), false, std::nullopt},
      {"truncated data", link.substr(0, 40), false,
       vostrand::GoogleMigrationError::description(vostrand::GoogleMigrationError::invalidPayload)},
      {"scheme only", "otpauth-migration://", false,
       vostrand::GoogleMigrationError::description(vostrand::GoogleMigrationError::invalidLink)},
      {"one-account link", kLink, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountEditorState state(*model, std::nullopt);
    state.setURI(q(c.typed));
    EXPECT_FALSE(state.qrWarning()) << "typing never warns";
    // A page is held only after exact typing; every other case still has nothing collected.
    EXPECT_EQ(state.migration().pageCount(), c.takenAtOnce ? 1 : 0);
    EXPECT_EQ(state.uri(), c.takenAtOnce ? QString() : q(c.typed));
    // The exact link is already taken and the field is empty, so Return has nothing left to test.
    if (c.takenAtOnce) continue;
    // Stands in for pressing Return in the field.
    state.submitURI();
    EXPECT_EQ(state.qrWarning(), c.warningOnReturn);
    if (!c.warningOnReturn) {
      EXPECT_EQ(state.uri(), "") << "Return takes it";
    }
  }
}

// ---------------------------------------------------------------------------
// The export

TEST_F(EditorStateTest, PagesReadInAnyOrderListTheirAccountsInPageOrder) {
  AccountEditorState state(*model, std::nullopt);
  // The last page is read first: the batch size of 3 comes from that page, and the export is not
  // complete yet.
  state.acceptPayload(q(page(2)));
  ASSERT_FALSE(state.qrWarning());
  EXPECT_EQ(state.migration().pageCount(), 1);
  EXPECT_EQ(state.migration().batchSize(), 3);
  EXPECT_FALSE(state.migration().complete());
  EXPECT_EQ(labelsOf(state.migration().accounts()), (std::vector<std::string>{"Dienst 3: a3", "Dienst 3: b3"}));
  // While pages are missing, the button uses the partial text with the count of accounts held so
  // far (2).
  EXPECT_EQ(state.primaryTitle(), L10n::tr("accounts.import.button.partial", 2LL));
  EXPECT_TRUE(state.canSave());

  state.acceptPayload(q(page(0)));
  state.acceptPayload(q(page(1)));
  // After pages 0 and 1 all three pages are held, and accounts are listed by page index, not by
  // reading order.
  EXPECT_TRUE(state.migration().complete());
  EXPECT_EQ(labelsOf(state.migration().accounts()),
            (std::vector<std::string>{"Dienst 1: a1", "Dienst 1: b1", "Dienst 2: a2", "Dienst 2: b2", "Dienst 3: a3",
                                      "Dienst 3: b3"}));
  EXPECT_EQ(state.primaryTitle(), L10n::tr("accounts.import.button", 6LL));
  EXPECT_EQ(state.migration().selection().size(), 6u) << "every page starts selected";

  // In manual mode the sheet saves one account; back in link mode it imports again.
  state.setMode(Mode::manual);
  // Manual mode shows the plain add title and applies the manual rules, even though the export is
  // kept.
  EXPECT_EQ(state.primaryTitle(), "Toevoegen ↗");
  EXPECT_FALSE(state.canSave()) << "the manual rules apply";
  state.setMode(Mode::link);
  // Back in link mode the kept export and its six selections give the import title again.
  EXPECT_EQ(state.primaryTitle(), L10n::tr("accounts.import.button", 6LL));
}

TEST_F(EditorStateTest, RefusedPagesChangeNothingButTheWarning) {
  struct Case {
    const char* what;
    std::string link;
    QString warning;
  };
  // Refused cases: page 1 twice, a page of export 8 with the same size, and a page claiming four
  // pages in export 7.
  const std::vector<Case> cases{
      {"the same page again", page(1), kPageRead},
      {"another export of the same size", page(2, 3, 8), kOtherExport},
      {"an export of another size", page(1, 4, 7), kOtherExport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountEditorState state(*model, std::nullopt);
    state.acceptPayload(q(page(1)));
    // One account is deselected so that the checks below can show a refused page leaves the
    // selection alone: 2 accounts minus 1 gives 1.
    const UUID dropped = state.migration().accounts().front().id;
    state.setMigrationSelected(dropped, false);
    state.setURI(q(c.link));  // typed into the field: taken at once, and refused
    EXPECT_EQ(state.qrWarning(), c.warning);
    EXPECT_EQ(state.migration().pageCount(), 1);
    EXPECT_EQ(state.migration().selection().size(), 1u);
    EXPECT_EQ(state.uri(), q(c.link)) << "a refused page stays in the field";

    // Starting over forgets the export; the same page then opens a new one.
    state.clearQRWarning();
    state.resetMigration();
    EXPECT_TRUE(state.migration().empty());
    // After starting over no batch size is known, so the next page can belong to any export.
    EXPECT_FALSE(state.migration().batchSize());
    EXPECT_TRUE(state.migration().selection().empty());
    // The page refused a moment ago now opens a new export.
    state.acceptPayload(q(c.link));
    EXPECT_FALSE(state.qrWarning());
    EXPECT_EQ(state.migration().pageCount(), 1);
  }
}

TEST_F(EditorStateTest, ADeselectionSurvivesLaterPagesAndNoSelectionCannotBeSaved) {
  AccountEditorState state(*model, std::nullopt);
  // a1 is deselected while only page 0 is held.
  state.acceptPayload(q(page(0)));
  const auto first = state.migration().accounts();
  state.setMigrationSelected(first[0].id, false);
  // Page 1 adds two more selected accounts: 1 left from page 0 plus 2 gives 3, and a1 stays
  // deselected.
  state.acceptPayload(q(page(1)));
  EXPECT_FALSE(state.migration().isSelected(first[0].id));
  EXPECT_TRUE(state.migration().isSelected(first[1].id));
  EXPECT_EQ(state.migration().selection().size(), 3u);
  // Only collected accounts can be chosen.
  state.setMigrationSelected(UUID::random(), true);
  // An unknown id is ignored, so the selection size is unchanged.
  EXPECT_EQ(state.migration().selection().size(), 3u);

  // Deselecting every held account leaves nothing to import.
  for (const auto& account : state.migration().accounts()) state.setMigrationSelected(account.id, false);
  EXPECT_FALSE(state.canSave());
  // The partial text is used with a count of 0.
  EXPECT_EQ(state.primaryTitle(), L10n::tr("accounts.import.button.partial", 0LL));
  // Saving with an empty selection fails and writes nothing to the vault.
  EXPECT_FALSE(state.save());
  EXPECT_TRUE(vault.accounts().empty());
  state.setMigrationSelected(first[1].id, true);
  EXPECT_TRUE(state.canSave());
}

TEST_F(EditorStateTest, SkippedEntriesAreCountedOverEveryPageUntilStartingOver) {
  AccountEditorState state(*model, std::nullopt);
  // Page 0 of a two-page export with id 9; the second entry takes an extra argument and is the one
  // the reader skips, so one account is collected and skippedTotal becomes 1.
  const std::string withHOTP = migrationLink(
      {{"Dienst", "tijd", migrationSecret(1)}, {"Dienst", "teller", migrationSecret(2), 1}}, 2, 0, 9);
  state.acceptPayload(q(withHOTP));
  EXPECT_EQ(state.migration().skippedTotal(), 1);
  // Page 1 of the same export skips nothing, so the total stays 1 and the accounts become 1 + 1 =
  // 2.
  state.acceptPayload(q(migrationLink({{"Dienst", "twee", migrationSecret(3)}}, 2, 1, 9)));
  EXPECT_EQ(state.migration().skippedTotal(), 1);
  EXPECT_EQ(state.migration().accounts().size(), 2u);

  // Starting over clears the validation message and keeps the warning and the field.
  ASSERT_TRUE(state.save());
  AccountEditorState again(*model, std::nullopt);
  again.acceptPayload(q(withHOTP));
  // Nothing new to store, so saving fails and sets a validation message.
  ASSERT_FALSE(again.save());
  ASSERT_TRUE(again.validationError());
  // The field text, a warning from unreadable text and a label are set so that the checks after
  // starting over can show which of them survive.
  again.setURI("getypt");
  again.acceptPayload("onzin");
  const UUID label = makeLabel("Werk");
  again.setSelectedLabelID(label);
  // Starting over zeroes the skipped count and the message, but keeps the field, the warning and
  // the chosen label.
  again.resetMigration();
  EXPECT_EQ(again.migration().skippedTotal(), 0);
  EXPECT_FALSE(again.validationError());
  EXPECT_EQ(again.qrWarning(), kNoKey);
  EXPECT_EQ(again.uri(), "getypt");
  EXPECT_EQ(again.selectedLabelID(), label);
}

TEST_F(EditorStateTest, ImportingHandsTheSelectionInPageOrderWithTheLabel) {
  const UUID label = makeLabel("Werk");
  AccountEditorState state(*model, std::nullopt);
  // Pages 1 and 0 in that order; the accounts are still listed by page, so index 2 is the first
  // account of page 1.
  state.acceptPayload(q(page(1)));
  state.acceptPayload(q(page(0)));
  const auto accounts = state.migration().accounts();
  state.setMigrationSelected(accounts[2].id, false);  // "Dienst 2: a2"
  state.setSelectedLabelID(label);
  // Four held minus one deselected gives a partial import of 3.
  EXPECT_EQ(state.primaryTitle(), L10n::tr("accounts.import.button.partial", 3LL));

  ASSERT_TRUE(state.save()) << "a partial export with new accounts closes the sheet";
  // Only the selected accounts are stored, in page order, without a2.
  EXPECT_EQ(labelsOf(vault.accounts()), (std::vector<std::string>{"Dienst 1: a1", "Dienst 1: b1", "Dienst 2: b2"}));
  for (const auto& account : model->accounts()) {
    ASSERT_TRUE(model->label(account)) << account.label();
    EXPECT_EQ(model->label(account)->id, label);
    // Imported accounts never get agent access.
    EXPECT_FALSE(account.agentAccess);
  }
  EXPECT_EQ(model->notice(), L10n::tr("accounts.imported.count", 3LL));

  // The same export again: nothing is new, the sheet stays with a message, every time.
  AccountEditorState again(*model, std::nullopt);
  again.acceptPayload(q(page(0)));
  again.setMigrationSelected(again.migration().accounts()[0].id, false);
  // Every click fails the same way and keeps the selection, so the sheet never closes on a second
  // click.
  for (int click = 0; click < 2; ++click) {
    EXPECT_FALSE(again.save());
    EXPECT_EQ(again.validationError(), kAlreadyStored);
    EXPECT_EQ(again.migration().selection().size(), 1u) << "the selection is kept";
  }
  // The vault still holds only the three imported accounts.
  EXPECT_EQ(vault.accounts().size(), 3u);
}

TEST_F(EditorStateTest, AFailedImportKeepsTheSheetOpenWithTheModelsError) {
  AccountEditorState state(*model, std::nullopt);
  state.acceptPayload(q(page(0)));
  // Every keychain call fails from here on, so the model's import cannot write.
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  EXPECT_FALSE(state.save());
  // The failure is reported by the model, not by the editor.
  EXPECT_FALSE(state.validationError()) << "the model shows its own error";
  EXPECT_TRUE(model->errorMessage());
  // Faults are cleared first because reading the vault goes through the same keychain.
  keychain->clearFaults();
  EXPECT_TRUE(vault.accounts().empty());
}

// ---------------------------------------------------------------------------
// One account

TEST_F(EditorStateTest, ManualRulesForTheSaveButtonAndTheKeyWarning) {
  const OTPAccount existing = stored("Bank", "me");
  struct Case {
    const char* what;
    bool editing;
    QString name;
    QString secret;
    std::int64_t period;
    bool canSave;
    bool keyWarning;
  };
  // The period is allowed from 5 to 300 seconds inclusive. An empty key blocks saving without a
  // warning, while any other key that cannot be read warns. When editing, an empty key means the
  // stored key is kept.
  const std::vector<Case> cases{
      {"complete", false, "me", "JBFHX9CSUMMI2IFV", 30, true, false},
      {"lower case with spaces", false, "me", "jbsw y3dp ehpk 3pxp", 30, true, false},
      {"groups with hyphens", false, "me", "JBSW-Y3DP-EHPK-3PXP", 30, true, false},
      {"empty name", false, "", "JBFHX9CSUMMI2IFV", 30, false, false},
      {"blank name", false, " \n ", "JBFHX9CSUMMI2IFV", 30, false, false},
      {"empty key", false, "me", "", 30, false, false},
      {"key of spaces", false, "me", "   ", 30, false, true},
      {"three characters", false, "me", "ABC", 30, false, true},
      {"digits outside Base32", false, "me", "JBSWY3DPEHPK3PX0", 30, false, true},
      {"period 4", false, "me", "JBFHX9CSUMMI2IFV", 4, false, false},
      {"period 5", false, "me", "JBFHX9CSUMMI2IFV", 5, true, false},
      {"period 300", false, "me", "JBFHX9CSUMMI2IFV", 300, true, false},
      {"period 301", false, "me", "JBFHX9CSUMMI2IFV", 301, false, false},
      {"editing keeps the key", true, "me", "", 30, true, false},
      {"editing with a bad key", true, "me", "18", 30, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountEditorState state(*model, c.editing ? std::optional(existing) : std::nullopt);
    state.setMode(Mode::manual);
    // The service may be empty, so only the name, key and period decide the outcome.
    state.setIssuer("");  // the service may be empty
    state.setName(c.name);
    state.setSecret(c.secret);
    state.setPeriod(c.period);
    EXPECT_EQ(state.canSave(), c.canSave);
    EXPECT_EQ(state.keyWarning(), c.keyWarning);
  }
}

TEST_F(EditorStateTest, TitlesFollowTheModeAndWhetherAnAccountIsEdited) {
  const OTPAccount existing = stored("Bank", "me");
  AccountEditorState adding(*model, std::nullopt);
  // A new editor starts in link mode with nothing to save; an editor for an existing account
  // starts in manual mode.
  EXPECT_EQ(adding.mode(), Mode::link);
  EXPECT_EQ(adding.title(), "Account toevoegen.");
  EXPECT_EQ(adding.primaryTitle(), "Toevoegen ↗");
  EXPECT_FALSE(adding.canSave());
  adding.setMode(Mode::manual);
  EXPECT_EQ(adding.title(), "Handmatig toevoegen.");

  AccountEditorState editing(*model, existing);
  EXPECT_EQ(editing.mode(), Mode::manual);
  EXPECT_EQ(editing.title(), "Account bewerken.");
  EXPECT_EQ(editing.primaryTitle(), "Bewaar ↗");
  // The stored values are complete, so an editor for an existing account can save at once.
  EXPECT_TRUE(editing.canSave());
  editing.setMode(Mode::link);
  // The edit title does not depend on the mode.
  EXPECT_EQ(editing.title(), "Account bewerken.");
  // Editing never reveals the stored key.
  editing.setRevealSecret(true);
  EXPECT_FALSE(editing.revealSecret());

  // Texts are looked up each time they are read, so an editor built earlier follows the new
  // language.
  preferences->setLanguage("en");
  EXPECT_EQ(editing.title(), "Edit account.");
  EXPECT_EQ(adding.primaryTitle(), "Add ↗");
}

TEST_F(EditorStateTest, EditingStartsFromTheAccountAndSavingWithoutAKeyKeepsIt) {
  const UUID work = makeLabel("Werk");
  // Algorithm, digits and period differ from the values of stored(), so each loaded field can be
  // checked.
  OTPAccount existing(UUID::random(), "Bank", "me", "GEZDGNBVGY3TQOJQ", OTPAlgorithm::sha512, 8, 60, false);
  vault.add(existing);
  model->refresh();
  // The label is given through the model, and the editor must read it back as its starting choice.
  model->setLabel(work, existing.id);

  AccountEditorState state(*model, existing);
  EXPECT_EQ(state.issuer(), "Bank");
  EXPECT_EQ(state.name(), "me");
  EXPECT_EQ(state.secret(), "") << "the key is never filled in";
  EXPECT_EQ(state.algorithm(), OTPAlgorithm::sha512);
  EXPECT_EQ(state.digits(), 8);
  EXPECT_EQ(state.period(), 60);
  EXPECT_EQ(state.selectedLabelID(), work);

  // A padded service is stored trimmed (453 checks "Bank").
  state.setIssuer("  Bank  ");
  state.setSelectedLabelID(std::nullopt);  // "Geen label"
  ASSERT_TRUE(state.save());
  const auto saved = vault.account(existing.id);
  ASSERT_TRUE(saved) << "same identity: same id";
  // The key left empty while editing keeps the stored key.
  EXPECT_EQ(saved->secret, "GEZDGNBVGY3TQOJQ");
  EXPECT_EQ(saved->issuer, "Bank");
  EXPECT_FALSE(model->label(*saved)) << "the label is removed";
}

TEST_F(EditorStateTest, SavingALinkWhileEditingGivesTheLabelToTheIdTheModelReturns) {
  const UUID work = makeLabel("Werk");
  // Agent access is switched on so that the test can see it cleared when the key changes.
  const OTPAccount existing = stored("Bank", "me", /*agentAccess=*/true);
  AccountEditorState state(*model, existing);
  state.setSelectedLabelID(work);
  state.setMode(Mode::link);
  // A link accepted while editing replaces the account's values but keeps the edit titles.
  state.acceptPayload(kOtherLink);
  EXPECT_EQ(state.title(), "Account bewerken.");
  EXPECT_EQ(state.primaryTitle(), "Bewaar ↗");
  ASSERT_TRUE(state.save());

  // Another key: the model stores it under a new id and clears agent access.
  EXPECT_FALSE(vault.account(existing.id));
  const auto accounts = vault.accounts();
  ASSERT_EQ(accounts.size(), 1u);
  const OTPAccount& saved = accounts.front();
  // A different key gives a new id, so the label must go to the id the model returns, not to the
  // old one.
  EXPECT_NE(saved.id, existing.id);
  EXPECT_EQ(saved.label(), "Mail: me");
  EXPECT_EQ(saved.algorithm, OTPAlgorithm::sha256);
  EXPECT_EQ(saved.digits, 8);
  EXPECT_EQ(saved.period, 60);
  EXPECT_FALSE(saved.agentAccess);
  ASSERT_TRUE(model->label(saved));
  EXPECT_EQ(model->label(saved)->id, work);
}

TEST_F(EditorStateTest, SavingANewAccountFromEachSection) {
  const UUID work = makeLabel("Werk");
  {
    AccountEditorState state(*model, std::nullopt);
    // Saving reads the typed link even though it was never taken over.
    state.setURI(kLink);  // typed, not yet taken over
    state.setSelectedLabelID(work);
    ASSERT_TRUE(state.save());
  }
  {
    AccountEditorState state(*model, std::nullopt);
    state.setMode(Mode::manual);
    // Padded names and a lower-case key with spaces are stored trimmed and as an upper-case key
    // without spaces (checked at 510).
    state.setIssuer(" Mail ");
    state.setName(" me ");
    state.setSecret("gezd gnbv gy3t qojq");
    state.setAlgorithm(OTPAlgorithm::sha256);
    state.setDigits(8);
    state.setPeriod(45);
    ASSERT_TRUE(state.save());
  }
  // The checks below rely on model->accounts() listing the link account before the manual one.
  model->refresh();
  const auto& accounts = model->accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].label(), "Bank: me@example.org");
  ASSERT_TRUE(model->label(accounts[0]));
  EXPECT_EQ(model->label(accounts[0])->id, work);
  EXPECT_EQ(accounts[1].label(), "Mail: me");
  EXPECT_EQ(accounts[1].secret, "GEZDGNBVGY3TQOJQ");
  EXPECT_EQ(accounts[1].algorithm, OTPAlgorithm::sha256);
  EXPECT_EQ(accounts[1].digits, 8);
  EXPECT_EQ(accounts[1].period, 45);
  // No label was chosen in the manual section, so the account has none.
  EXPECT_FALSE(model->label(accounts[1]));
}

TEST_F(EditorStateTest, AFailedSaveKeepsTheSheetOpenWithoutAMessageOfItsOwn) {
  const OTPAccount existing = stored("Bank", "me");
  // The account is removed from the vault without refreshing the model, so the editor still holds
  // it and only the model's save can fail.
  vault.deleteAccount(existing.id);  // gone meanwhile
  AccountEditorState state(*model, existing);
  EXPECT_FALSE(state.save());
  // The editor adds no message of its own; the model's error is the one shown.
  EXPECT_FALSE(state.validationError());
  EXPECT_TRUE(model->errorMessage());
}

// Core errors reach the sheet as their descriptions and are looked up there.
TEST(EditorStateTexts, EveryErrorDescriptionShownInTheSheetIsInEveryTable) {
  // Collects every core error description the sheet may show.
  std::vector<std::string> descriptions;
  for (auto kind : {vostrand::TOTPError::invalidSecret, vostrand::TOTPError::invalidURI,
                    vostrand::TOTPError::invalidParameters}) {
    descriptions.push_back(vostrand::TOTPError::description(kind));
  }
  for (auto kind : {vostrand::GoogleMigrationError::invalidLink, vostrand::GoogleMigrationError::invalidPayload,
                    vostrand::GoogleMigrationError::unsupportedVersion,
                    vostrand::GoogleMigrationError::noSupportedAccounts}) {
    descriptions.push_back(vostrand::GoogleMigrationError::description(kind));
  }
  // The sheet uses each description as a key into the table for the current language, so every
  // supported language must contain all seven descriptions.
  for (const QString& code : AppLanguage::supported()) {
    const auto* table = L10n::table(code);
    ASSERT_NE(table, nullptr);
    for (const auto& description : descriptions) {
      EXPECT_TRUE(table->contains(q(description))) << description << " in " << code.toStdString();
    }
  }
}

}  // namespace
}  // namespace pelmora::testing
