/*
 * Builds the manual mode's fields, selects and extra-options block and ties each of them to the
 * editor's state. Text fields write through editor_.change() on each user edit, the two selects
 * read and write the state through their bindings, and buttons toggle state flags or switch mode.
 * sync() reads the state back into every widget and decides captions, masking and visibility. It
 * also opens the extra options with a short slide and fade when it sees advanced() turn on. The
 * period field is where typed text and the stored value may differ until editing ends.
 */
#include "PelmoraApp/AccountEntry/ManualSection.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "PelmoraApp/AccountEntry/AccountEditor.h"
#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Accounts/OTPAlgorithm.h"

namespace pelmora {

using vostrand::OTPAlgorithm;

namespace {

// One option per case in OTPAlgorithms::allCases, valued by the enum's int and labelled with its
// raw value; the algorithm binding casts that int back.
QList<AppSelectOption> algorithmOptions() {
  QList<AppSelectOption> options;
  for (OTPAlgorithm algorithm : vostrand::OTPAlgorithms::allCases) {
    const auto raw = vostrand::OTPAlgorithms::rawValue(algorithm);
    options.append(AppSelectOption{QVariant(int(algorithm)), QString::fromUtf8(raw.data(), qsizetype(raw.size())),
                                   false});
  }
  return options;
}

QList<AppSelectOption> digitOptions() {
  return {AppSelectOption{QVariant(6), QStringLiteral("6"), true},
          AppSelectOption{QVariant(8), QStringLiteral("8"), true}};
}

}  // namespace

ManualSection::ManualSection(AccountEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kSpacing);

  issuer_ = new EditorLineEdit();
  issuerBox_ = new EditorField(issuer_, this);
  stack->addWidget(issuerBox_);
  name_ = new EditorLineEdit();
  nameBox_ = new EditorField(name_, this);
  stack->addWidget(nameBox_);

  auto* keyRow = new QWidget();
  auto* keyLayout = new QHBoxLayout(keyRow);
  keyLayout->setContentsMargins(0, 0, 0, 0);
  keyLayout->setSpacing(kKeyRowSpacing);
  secret_ = new EditorLineEdit(keyRow);
  keyLayout->addWidget(secret_, 1);
  reveal_ = new EditorTextButton(Style::smallMono(), TextColor::accent, keyRow);
  keyLayout->addWidget(reveal_, 0);
  secretBox_ = new EditorField(keyRow, this);
  stack->addWidget(secretBox_);

  warning_ = new PaintedText(QString(), Style::smallMono(), TextColor::accent, this);
  stack->addWidget(warning_);

  disclosure_ = new DisclosureButton(this);
  stack->addWidget(disclosure_);

  extra_ = new QWidget();
  auto* extraLayout = new QVBoxLayout(extra_);
  extraLayout->setContentsMargins(0, kExtraSpacing, 0, 0);
  extraLayout->setSpacing(kExtraSpacing);
  // The bindings capture a pointer to the editor. Each get reads owner->state(), and each set
  // writes through change().
  AccountEditor* owner = &editor_;
  algorithm_ = new AppSelect(
      Binding<QVariant>{[owner] { return QVariant(int(owner->state().algorithm())); },
                        [owner](const QVariant& value) {
                          owner->change([&](AccountEditorState& state) {
                            state.setAlgorithm(static_cast<OTPAlgorithm>(value.toInt()));
                          });
                        }},
      QString::fromUtf8(L10n::key("Algoritme")), algorithmOptions(), true, extra_);
  digits_ = new AppSelect(
      Binding<QVariant>{[owner] { return QVariant(int(owner->state().digits())); },
                        [owner](const QVariant& value) {
                          owner->change([&](AccountEditorState& state) { state.setDigits(value.toInt()); });
                        }},
      QString::fromUtf8(L10n::key("Cijfers")), digitOptions(), true, extra_);
  extraLayout->addWidget(algorithm_);
  extraLayout->addWidget(digits_);
  auto* periodRow = new QHBoxLayout();
  periodRow->setContentsMargins(0, 0, 0, 0);
  periodCaption_ = new PaintedText(QString(), Style::smallMono(), TextColor::primary, extra_);
  period_ = new EditorLineEdit();
  period_->setAlignment(Qt::AlignRight);
  auto* periodBox = new FieldBox(period_, extra_);
  periodBox->setFixedWidth(kPeriodFieldWidth);
  periodRow->addWidget(periodCaption_);
  periodRow->addStretch(1);
  periodRow->addWidget(periodBox);
  extraLayout->addLayout(periodRow);
  extraHolder_ = new TransitionHolder(extra_, this);
  // Starts hidden to match extraShown_ being false, so the first sync() with advanced() on shows
  // the block and plays its entrance.
  extraHolder_->setVisible(false);
  stack->addWidget(extraHolder_);

  link_ = new EditorTextButton(Style::smallMono(), TextColor::accent, this);
  stack->addWidget(link_, 0, Qt::AlignLeft);

  connect(issuer_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editor_.change([&](AccountEditorState& state) { state.setIssuer(text); });
  });
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editor_.change([&](AccountEditorState& state) { state.setName(text); });
  });
  connect(secret_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editor_.change([&](AccountEditorState& state) { state.setSecret(text); });
  });
  // The period is read in the user's own number format; a text that is no
  // whole number leaves the period as it was, and the field shows it again
  // when editing ends.
  connect(period_, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool ok = false;
    // For example, "30 " trims to 30 and is stored, while "3x" or an empty field fails to parse
    // and changes nothing.
    const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
    if (ok) editor_.change([&](AccountEditorState& state) { state.setPeriod(value); });
  });
  // Rewriting the field from the state when editing ends replaces rejected text with the stored
  // period.
  connect(period_, &QLineEdit::editingFinished, this, [this] { showPeriod(); });
  for (EditorLineEdit* field : {issuer_, name_, secret_, period_}) {
    // Return in any of the four fields first restores the period text from the state, then runs
    // the editor's default action.
    connect(field, &EditorLineEdit::submitted, this, [this] {
      showPeriod();
      editor_.defaultAction();
    });
  }
  connect(reveal_, &QAbstractButton::clicked, this, [this] {
    editor_.change([](AccountEditorState& state) { state.setRevealSecret(!state.revealSecret()); });
  });
  connect(disclosure_, &QAbstractButton::clicked, this, [this] {
    editor_.change([](AccountEditorState& state) { state.setAdvanced(!state.advanced()); });
  });
  connect(link_, &QAbstractButton::clicked, this, [this] { editor_.setMode(AccountEditorState::Mode::link); });
  showPeriod();
}

void ManualSection::showPeriod() { period_->showText(QLocale().toString(qlonglong(editor_.state().period()))); }

void ManualSection::sync() {
  const AccountEditorState& state = editor_.state();
  issuerBox_->setCaption(L10n::tr("DIENST"));
  nameBox_->setCaption(L10n::tr("ACCOUNT"));
  secretBox_->setCaption(L10n::tr("SLEUTEL"));
  issuer_->showText(state.issuer());
  issuer_->setPlaceholderText(L10n::tr("Bijvoorbeeld GitHub"));
  name_->showText(state.name());
  name_->setPlaceholderText(L10n::tr("Naam of e-mailadres"));

  secret_->showText(state.secret());
  // The key is shown in clear only while adding with reveal on. While editing it stays masked
  // whatever revealSecret() says.
  secret_->setEchoMode(!state.editing() && state.revealSecret() ? QLineEdit::Normal : QLineEdit::Password);
  secret_->setPlaceholderText(state.editing() ? L10n::tr("Ongewijzigd · plak een nieuwe sleutel om te vervangen")
                                              : L10n::tr("Plak sleutel"));
  secret_->setToolTip(L10n::tr("Geheime sleutel uit de 2FA-instellingen"));
  reveal_->setVisible(!state.editing());
  reveal_->setTitle(state.revealSecret() ? L10n::tr("Verberg") : L10n::tr("Toon"));

  warning_->setText(L10n::tr("Controleer de sleutel."));
  warning_->setVisible(state.keyWarning());

  disclosure_->setText(L10n::tr("Extra opties"));
  disclosure_->setOpen(state.advanced());
  // extraShown_ remembers what was last applied, so the entrance plays only when advanced()
  // changes to open, not on every sync. Closing hides the block at once with no animation.
  if (state.advanced() != extraShown_) {
    extraShown_ = state.advanced();
    extraHolder_->setVisible(extraShown_);
    if (extraShown_) {
      // The content starts 5 pixels below its place and moves up into it while fading in over 200
      // ms.
      extraHolder_->play(QPointF(0, kExtraShift), kDisclosureMs, QEasingCurve(QEasingCurve::InOutCubic));
    }
  }
  // The selects take their values from their bindings, so they are repainted here to show a state
  // changed elsewhere.
  algorithm_->update();
  algorithm_->field()->update();
  digits_->update();
  digits_->field()->update();
  periodCaption_->setText(L10n::tr("Periode"));
  period_->setPlaceholderText(L10n::tr("Seconden"));
  period_->setToolTip(L10n::tr("Periode in seconden, van 5 tot 300"));
  // Skipped while the field has focus, so a half-typed or not yet valid period is not overwritten
  // while the user types.
  if (!period_->hasFocus()) showPeriod();

  // The way back to link mode is offered only while editing an existing account.
  link_->setVisible(state.editing());
  link_->setTitle(L10n::tr("QR of link gebruiken ↗"));
}

}  // namespace pelmora
