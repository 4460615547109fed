/*
 * Builds the display settings column: a header that leads back to the settings overview, then an
 * appearance segmented control and a language select. Each control reads and writes the shared
 * Preferences through a getter and setter pair. The option lists are built once and shared by
 * every instance. When Preferences reports a change of appearance or language, the affected
 * controls are laid out and repainted again.
 */
#include "PelmoraApp/Settings/DisplaySettings.h"

#include "PelmoraApp/Controls/AppSegmentedControl.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/SettingsPage.h"

namespace pelmora {

namespace {

// The stored value is the Latin-1 code and the title is the UTF-8 key; every option here passes
// true as the third field.
AppSelectOption option(const char* value, const char* title) {
  return {QVariant(QString::fromLatin1(value)), QString::fromUtf8(title), true};
}

// Built on the first call and returned by reference, so every DisplaySettings shares one list.
const QList<AppSelectOption>& appearanceOptions() {
  static const QList<AppSelectOption> options{
      option("system", L10n::key("Systeem")),
      option("light", L10n::key("Licht")),
      option("dark", L10n::key("Donker")),
  };
  return options;
}

// The languages by their own names (each table has them, so a name may show
// in the language in force where that is the custom).
const QList<AppSelectOption>& languageOptions() {
  static const QList<AppSelectOption> options{
      option("system", L10n::key("Volg systeemtaal")), option("nl", L10n::key("Nederlands")),
      option("en", L10n::key("English")),              option("fr", L10n::key("Français")),
      option("de", L10n::key("Deutsch")),              option("es", L10n::key("Español")),
  };
  return options;
}

// Recomputes the control's size hint and repaints it, then repaints every descendant, since a new
// caption or scheme can change both its width and how its children draw.
void redraw(QWidget* control) {
  control->updateGeometry();
  control->update();
  for (QWidget* child : control->findChildren<QWidget*>()) child->update();
}

}  // namespace

// The back action captures `page` by reference, so the SettingsPage must outlive this column.
DisplaySettings::DisplaySettings(SettingsPage& page, QWidget* parent) : SettingsColumn(parent) {
  addHeader(L10n::key("← Instellingen"), [&page] { page.navigate(SettingsPage::SettingsSection::overview); },
            L10n::key("Weergave."), 29);

  // The bindings capture this reference and query Preferences on every read, so the controls
  // always show the stored value rather than a copy taken here.
  Preferences& preferences = Preferences::standard();
  add(SettingsBlocks::sectionHeading(L10n::key("THEMA"), this), false);
  addSpacing(12);
  // The scheme's change of colours is the theme's own (eased, or at once with
  // Reduce Motion); storing the choice is all this does.
  appearance_ = new AppSegmentedControl(
      Binding<QVariant>{[&preferences] { return QVariant(preferences.appearance()); },
                        [&preferences](const QVariant& value) { preferences.setAppearance(value.toString()); }},
      QString::fromUtf8(L10n::key("Weergave")), appearanceOptions(), this);
  add(appearance_);
  addSpacing(18);
  add(SettingsBlocks::rule(this));
  addSpacing(22);

  add(SettingsBlocks::sectionHeading(L10n::key("TAAL"), this), false);
  addSpacing(10);
  language_ = new AppSelect(
      Binding<QVariant>{[&preferences] { return QVariant(preferences.language()); },
                        [&preferences](const QVariant& value) { preferences.setLanguage(value.toString()); }},
      QString::fromUtf8(L10n::key("Taal")), languageOptions(), true, this);
  add(language_);
  addSpacing(10);
  add(SettingsBlocks::rule(this));

  // An appearance change touches only the segmented control; a language change redraws both,
  // because both show translated titles.
  connect(&preferences, &Preferences::appearanceChanged, this, [this] { redraw(appearance_); });
  connect(&preferences, &Preferences::languageChanged, this, [this] {
    redraw(appearance_);
    redraw(language_);
  });
}

}  // namespace pelmora
