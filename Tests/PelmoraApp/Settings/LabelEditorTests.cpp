// The labels section and the label editor: creating, renaming, recolouring and
// deleting labels through the page as a person does, with what the editor
// allows while typing (names, hexadecimal colours, the colour dialog).
#include <QColorDialog>
#include <QLineEdit>
#include <QSignalSpy>

#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Settings/LabelEditor.h"
#include "PelmoraApp/Settings/LabelSheets.h"
#include "PelmoraApp/Settings/LabelsSettings.h"
#include "PelmoraApp/Settings/SettingsTestSupport.h"

namespace pelmora::settingstest {
namespace {

using vostrand::OTPAccount;

// The swatches in the order the editor lists them. The last one is the custom-colour swatch that
// shows the hex row.
const QStringList kSwatchNames{"Oranje", "Rood", "Roze", "Paars", "Blauw", "Turquoise", "Groen", "Geel", "Eigen kleur"};

// Looks a swatch up by its accessible label. On a miss it records a non-fatal failure and returns
// null, so the test goes on.
AppPlainButton* swatch(LabelEditor& editor, const QString& name) {
  for (AppPlainButton* candidate : editor.swatches()) {
    if (candidate->accessibleLabel() == name) return candidate;
  }
  ADD_FAILURE() << "no swatch " << name.toStdString();
  return nullptr;
}

// Collects the swatches whose accessible value marks them as selected. The tests expect exactly
// one at a time.
QStringList selectedSwatches(LabelEditor& editor) {
  QStringList selected;
  for (AppPlainButton* candidate : editor.swatches()) {
    if (candidate->accessibleValue() == "Geselecteerd") selected << candidate->accessibleLabel();
  }
  return selected;
}

// Types a text over the field's text (as a paste: the field changes once; typed
// key by key, a text passes through every one of its beginnings).
void typeInto(QLineEdit* field, const QString& text) {
  // Selecting everything first makes insert replace the whole text in a single edit, so the editor
  // never sees a partial value such as "E9" on its way to "E99563".
  field->selectAll();
  field->insert(text);
  // Lets the editor's queued reactions to the change run before the caller checks anything.
  drainEvents();
}

void typeName(LabelEditor& editor, const QString& name) { typeInto(editor.nameField(), name); }

void typeHex(LabelEditor& editor, const QString& text) { typeInto(editor.hexField(), text); }

class LabelEditorTest : public SettingsTest {
 protected:
  // An editor on its own, shown so that its parts come and go as on screen.
  std::unique_ptr<LabelEditor> editorFor(std::optional<KeyLabel> existing) {
    // Builds the model only if the test has not already made one, so labels saved beforehand stay
    // visible to the editor.
    if (!model) makeModel();
    auto editor = std::make_unique<LabelEditor>(*model, std::move(existing));
    // Fixes the light scheme for this editor whatever the system's scheme is.
    Theme::setSchemeOverride(editor.get(), ColorScheme::light);
    editor->show();
    // Waiting for exposure makes isVisible checks on its rows and messages reflect what is on
    // screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    return editor;
  }

  // The settings on their labels section.
  LabelsSettings& labelsPage() {
    settings().navigate(SettingsSection::labels);
    drainEvents();
    return *sectionPage<LabelsSettings>();
  }

  // The sheet belongs to the page, so the returned editor is valid only while that sheet is open.
  // Saving or Escape dismisses it.
  LabelEditor& openEditor(QWidget* opener) {
    click(opener);
    LabelEditorSheet* sheet = page()->editorSheet();
    EXPECT_NE(sheet, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    return *sheet->editor();
  }

  void chooseFromMenu(LabelRow* row, const QString& title) {
    // A menu closes when the application is not active (see settings()).
    ASSERT_TRUE(windowtest::activate(*window));
    // Opens the row's options menu and looks for the entry whose accessible name equals the title.
    // The first match is clicked.
    row->openOptions();
    drainEvents();
    ASSERT_NE(row->optionsMenu()->list(), nullptr);
    for (AppPlainButton* entry : CodeOptionsMenu::rows(row->optionsMenu()->list())) {
      if (entry->accessibleName() == title) {
        click(entry);
        return;
      }
    }
    ADD_FAILURE() << "no entry " << title.toStdString();
  }
};

TEST_F(LabelEditorTest, ANewLabelStartsEmptyAndOrangeAndTheCustomSwatchOffersAColour) {
  LabelsSettings& labels = labelsPage();
  EXPECT_TRUE(labels.rows().isEmpty());
  EXPECT_TRUE(labels.emptyText()->isVisible());
  EXPECT_EQ(labels.emptyText()->text(), "Geef je sleutels een kleur en groep.");

  LabelEditor& editor = openEditor(labels.newLabelButton());
  // The page's editor state carries no label, which marks the sheet as creating a new one.
  EXPECT_FALSE(page()->editor()->label);
  EXPECT_EQ(editor.titleText()->text(), "Nieuw label.");
  EXPECT_EQ(editor.name(), "");
  EXPECT_EQ(editor.nameField()->placeholderText(), "Bijvoorbeeld Werk");
  EXPECT_EQ(editor.color(), LabelColor::orange());
  EXPECT_FALSE(editor.customRow()->isVisible());
  // An empty name is enough to block saving, whatever the colour.
  EXPECT_FALSE(editor.canSave());
  EXPECT_FALSE(editor.saveButton()->isEnabled());
  QStringList names;
  for (AppPlainButton* candidate : editor.swatches()) names << candidate->accessibleLabel();
  EXPECT_EQ(names, kSwatchNames);
  EXPECT_EQ(selectedSwatches(editor), QStringList{"Oranje"});
  EXPECT_EQ(editor.contentVisibility(), 1.0) << "shown at once with Reduce Motion";
  save(screenshot(window.get()), "label-editor-new.png");

  // Choosing the custom swatch shows the hex row and fills it with "#E99563", which at once
  // becomes the editor's colour.
  click(swatch(editor, "Eigen kleur"));
  EXPECT_TRUE(editor.customRow()->isVisible());
  EXPECT_EQ(editor.customHexInput(), "#E99563");
  EXPECT_EQ(editor.color().rawValue(), "#E99563");
  EXPECT_EQ(selectedSwatches(editor), QStringList{"Eigen kleur"});

  // Return with saving not allowed does nothing; Escape closes without storing.
  QTest::keyClick(editor.nameField(), Qt::Key_Return);
  drainEvents();
  EXPECT_TRUE(page()->editor());
  QTest::keyClick(editor.nameField(), Qt::Key_Escape);
  drainEvents();
  EXPECT_FALSE(page()->editor());
  EXPECT_TRUE(model->labels().empty());
  EXPECT_FALSE(model->errorMessage());
}

TEST_F(LabelEditorTest, TheHexFieldTakesSixDigitsInAnyCaseAndRejectsTheRest) {
  auto editor = editorFor(std::nullopt);
  typeName(*editor, "Werk");
  click(swatch(*editor, "Eigen kleur"));
  const struct {
    const char* typed;
    const char* color;  // null: rejected
  } cases[] = {
      {"e99563", "#E99563"}, {"#12ab34", "#12AB34"}, {"  #A0B1C2  ", "#A0B1C2"}, {"FFFFFF", "#FFFFFF"},
      {"E9956", nullptr},    {"##E99563", nullptr},  {"E9956300", nullptr},      {"G99563", nullptr},
      {"+E9956", nullptr},   {"-E9956", nullptr},    {"", nullptr},
  };
  // A rejected text leaves the colour at the last accepted value. This tracks that value, starting
  // from the editor's own custom hex.
  QString lastAccepted = editor->customHex();
  for (const auto& c : cases) {
    typeHex(*editor, QString::fromUtf8(c.typed));
    // The field is never rewritten: even "  #A0B1C2  " stays padded, while the colour is stored
    // trimmed and in upper case.
    EXPECT_EQ(editor->customHexInput(), c.typed) << "the field keeps the text as typed";
    if (c.color) {
      lastAccepted = c.color;
      EXPECT_EQ(editor->color().rawValue(), c.color) << c.typed;
      EXPECT_FALSE(editor->hexMessage()->isVisible()) << c.typed;
      EXPECT_TRUE(editor->canSave()) << c.typed;
    } else {
      EXPECT_EQ(editor->color().rawValue(), lastAccepted) << c.typed;
      EXPECT_TRUE(editor->hexMessage()->isVisible()) << c.typed;
      EXPECT_EQ(editor->hexMessage()->text(), "Gebruik zes hexadecimale tekens.");
      EXPECT_FALSE(editor->canSave()) << c.typed;
    }
  }
  save(editor->grab().toImage(), "label-editor-rejected-hex.png");

  // A palette colour can be saved meanwhile; the custom swatch brings back the
  // rejected text, its message and the last accepted colour.
  typeHex(*editor, "12345");
  click(swatch(*editor, "Blauw"));
  EXPECT_TRUE(editor->canSave());
  EXPECT_FALSE(editor->customRow()->isVisible());
  EXPECT_FALSE(editor->hexMessage()->isVisible());
  click(swatch(*editor, "Eigen kleur"));
  EXPECT_EQ(editor->customHexInput(), "12345");
  EXPECT_TRUE(editor->hexMessage()->isVisible());
  EXPECT_EQ(editor->color().rawValue(), lastAccepted);
  EXPECT_FALSE(editor->canSave());
  click(swatch(*editor, "Blauw"));
  QSignalSpy dismissed(editor.get(), &LabelEditor::dismissed);
  click(editor->saveButton());
  ASSERT_EQ(dismissed.count(), 1);
  ASSERT_EQ(model->labels().size(), 1u);
  // Only the selected swatch is stored: "blue", not the prepared hex value.
  EXPECT_EQ(model->labels()[0].color.rawValue(), "blue") << "the prepared custom colour is not stored";
}

// Duplicates are found without regard to case or surrounding spaces, but "Wérk" differs from
// "Werk". A name of only spaces is no duplicate, yet it cannot be saved.
TEST_F(LabelEditorTest, NamesAreCheckedWhileTypingAndStoredTrimmed) {
  makeModel();
  ASSERT_TRUE(model->saveLabel(std::nullopt, "Werk", LabelColor::orange()));
  const KeyLabel werk = model->labels()[0];
  {
    auto editor = editorFor(std::nullopt);
    const struct {
      const char* typed;
      bool duplicate;
      bool canSave;
    } cases[] = {{"werk", true, false}, {"WERK ", true, false}, {" Wérk", false, true},
                 {"Werkplaats", false, true}, {"   ", false, false}, {"", false, false}};
    for (const auto& c : cases) {
      typeName(*editor, QString::fromUtf8(c.typed));
      EXPECT_EQ(editor->duplicateName(), c.duplicate) << c.typed;
      EXPECT_EQ(editor->duplicateMessage()->isVisible(), c.duplicate) << c.typed;
      EXPECT_EQ(editor->canSave(), c.canSave) << c.typed;
      EXPECT_EQ(editor->saveButton()->isEnabled(), c.canSave) << c.typed;
    }
    typeName(*editor, "werk");
    // Return with a duplicate name asks nothing of the model, so no label is added and no error is
    // set.
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    EXPECT_EQ(model->labels().size(), 1u);
    EXPECT_FALSE(model->errorMessage()) << "nothing was asked of the model";

    // A label that appears elsewhere meanwhile is caught as well.
    typeName(*editor, "Privé");
    ASSERT_TRUE(editor->canSave());
    ASSERT_TRUE(model->saveLabel(std::nullopt, "privé", LabelColor::blue()));
    drainEvents();
    EXPECT_TRUE(editor->duplicateName());
    EXPECT_FALSE(editor->canSave());

    // "Werk" and "privé" already exist, so the new label is third. Its name is stored trimmed.
    typeName(*editor, "  Thuis  ");
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    ASSERT_EQ(model->labels().size(), 3u);
    EXPECT_EQ(model->labels()[2].name, "Thuis") << "trimmed, and listed last";
  }

  // The label itself may change the case of its own name; it keeps its place and id.
  auto editor = editorFor(werk);
  EXPECT_EQ(editor->titleText()->text(), "Label bewerken.");
  EXPECT_EQ(editor->name(), "Werk");
  typeName(*editor, "WERK");
  EXPECT_FALSE(editor->duplicateName());
  click(editor->saveButton());
  EXPECT_EQ(model->labels()[0].id, werk.id);
  EXPECT_EQ(model->labels()[0].name, "WERK");
}

TEST_F(LabelEditorTest, ACustomColourOpensWithItsRowAndTheColourDialogPicksAnother) {
  makeModel();
  ASSERT_TRUE(model->saveLabel(std::nullopt, "Eigen", *LabelColor::fromRawValue("#12AB34")));
  // A label with a non-palette colour opens with the custom swatch selected and its hex row
  // showing.
  auto editor = editorFor(model->labels()[0]);
  EXPECT_TRUE(editor->showingCustomControls());
  EXPECT_TRUE(editor->customRow()->isVisible());
  EXPECT_EQ(editor->customHexInput(), "#12AB34");
  EXPECT_EQ(selectedSwatches(*editor), QStringList{"Eigen kleur"});
  EXPECT_EQ(editor->colorWell()->accessibleLabel(), "Kies kleur");
  EXPECT_EQ(editor->hexField()->accessibleName(), "Hexkleur");

  click(editor->colorWell());
  QColorDialog* panel = editor->colorPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  // The dialog starts at the stored colour's exact components.
  EXPECT_EQ(panel->currentColor(), QColor(0x12, 0xAB, 0x34)) << "the colour exactly, not adapted";
  EXPECT_FALSE(panel->testOption(QColorDialog::ShowAlphaChannel));
  // Emitting colorSelected stands in for a pick in the dialog. The editor writes the colour as
  // upper-case "#RRGGBB".
  emit panel->colorSelected(QColor(1, 2, 254));
  drainEvents();
  EXPECT_EQ(editor->customHexInput(), "#0102FE");
  EXPECT_EQ(editor->color().rawValue(), "#0102FE");
  // A default QColor is invalid and is ignored.
  editor->pickColor(QColor());
  EXPECT_EQ(editor->color().rawValue(), "#0102FE") << "a colour without an sRGB form is ignored";

  // The dialog goes when the editor does, whether or not a colour was picked.
  editor->hide();
  drainEvents();
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(LabelEditorTest, LabelsAreCreatedRenamedRecolouredAndDeletedWithTheirAssignments) {
  const OTPAccount a = store("Bank", "a");
  const OTPAccount b = store("Bank", "b");
  const OTPAccount c = store("Mail", "c");
  const OTPAccount d = store("Git", "d");
  LabelsSettings& labels = labelsPage();

  // Created with the save button and with Return.
  LabelEditor& first = openEditor(labels.newLabelButton());
  typeName(first, "Werk");
  click(first.saveButton());
  EXPECT_FALSE(page()->editor());
  LabelEditor& second = openEditor(labels.newLabelButton());
  typeName(second, "Thuis");
  QTest::keyClick(second.nameField(), Qt::Key_Return);
  drainEvents();
  ASSERT_EQ(model->labels().size(), 2u);
  const KeyLabel werk = model->labels()[0];
  const KeyLabel thuis = model->labels()[1];
  EXPECT_EQ(werk.color, LabelColor::orange());
  // Three accounts go under the first label and one under the second. The rows show these counts,
  // "3" and "1", as their accessible values.
  for (const OTPAccount& account : {a, b, c}) model->setLabel(werk.id, account.id);
  model->setLabel(thuis.id, d.id);
  drainEvents();
  ASSERT_EQ(labels.rows().size(), 2);
  EXPECT_FALSE(labels.emptyText()->isVisible());
  EXPECT_EQ(labels.rows()[0]->editButton()->accessibleLabel(), "Werk");
  EXPECT_EQ(labels.rows()[0]->editButton()->accessibleValue(), "3");
  EXPECT_EQ(labels.rows()[1]->editButton()->accessibleValue(), "1");
  EXPECT_EQ(labels.rows()[0]->optionsButton()->accessibleLabel(), "Opties voor label Werk");
  save(screenshot(window.get()), "settings-labels.png");

  // Renamed from the row.
  LabelEditor& rename = openEditor(labels.rows()[0]->editButton());
  EXPECT_EQ(rename.existing()->id, werk.id);
  typeName(rename, "Kantoor");
  click(rename.saveButton());
  EXPECT_EQ(model->labels()[0].id, werk.id);
  EXPECT_EQ(model->labels()[0].name, "Kantoor");

  // Recoloured from the row's menu.
  chooseFromMenu(labels.rows()[0], "Bewerk label");
  ASSERT_TRUE(page()->editor() && page()->editorSheet());
  LabelEditor& recolour = *page()->editorSheet()->editor();
  click(swatch(recolour, "Groen"));
  save(screenshot(window.get()), "label-editor-edit.png");
  click(recolour.saveButton());
  EXPECT_EQ(model->labels()[0].color, LabelColor::green());
  // Renaming and recolouring leave all four assignments in place.
  EXPECT_EQ(model->labelAssignments().size(), 4u);

  // Deleting asks first; cancelling changes nothing.
  chooseFromMenu(labels.rows()[0], "Verwijder label");
  LabelDeleteConfirmation* confirmation = page()->deleteConfirmation();
  ASSERT_NE(confirmation, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
  EXPECT_EQ(confirmation->title(), "Label ‘Kantoor’ verwijderen? De accounts blijven, zonder label.");
  save(screenshot(window.get()), "settings-labels-delete.png");
  // Cancelling clears the page's delete candidate and hides the dialog, with no label or
  // assignment touched.
  click(confirmation->cancelButton());
  EXPECT_FALSE(page()->deleteCandidate());
  EXPECT_FALSE(confirmation->isVisible());
  EXPECT_EQ(model->labels().size(), 2u);
  EXPECT_EQ(model->labelAssignments().size(), 4u);

  // The page reuses the same confirmation widget, so the pointer taken above is waited on again.
  chooseFromMenu(labels.rows()[0], "Verwijder label");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
  click(confirmation->deleteButton());
  EXPECT_FALSE(page()->deleteCandidate());
  ASSERT_EQ(model->labels().size(), 1u);
  EXPECT_EQ(model->labels()[0].id, thuis.id);
  // Deleting a label removes its assignments, while the other label's assignment and every account
  // remain.
  for (const OTPAccount& account : {a, b, c}) EXPECT_FALSE(model->label(account)) << account.name;
  EXPECT_EQ(model->label(d)->id, thuis.id);
  EXPECT_EQ(model->accounts().size(), 4u) << "the accounts stay";
  ASSERT_EQ(labels.rows().size(), 1);
  EXPECT_EQ(labels.rows()[0]->editButton()->accessibleValue(), "1");
}

}  // namespace
}  // namespace pelmora::settingstest
