/*
 * Builds and runs the account sheet. It is a fixed-width column (back button, title, the link and
 * manual sections in transition holders, label select, validation text, footer) inside one holder
 * that plays the appear animation. Each edit goes through change(), which edits the
 * AccountEditorState and then calls sync() to redraw every widget from it; syncAlert() then opens,
 * updates or closes the QR warning alert. The image picker, camera sheet and clipboard come from
 * AccountEditorServices when set, else from Qt, and their callbacks hold a QPointer so that
 * results arriving after the editor is gone are dropped.
 */
#include "PelmoraApp/AccountEntry/AccountEditor.h"

#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "PelmoraApp/AccountEntry/CameraScanner.h"
#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/AccountEntry/LinkSection.h"
#include "PelmoraApp/AccountEntry/ManualSection.h"
#include "PelmoraApp/AccountEntry/QRWarningAlert.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

using Mode = AccountEditorState::Mode;
using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// Passed with each label name to SafeDisplay::text when the label options are built.
constexpr std::int64_t kDisplayLimit = 160;
// Vertical offset from which the whole body slides in the first time the sheet is shown.
constexpr double kAppearShift = 5;
// Where a section comes in from: the link section from the left, the manual
// one from the right, both a little from below.
const QPointF kLinkEntry(-14, 3);
const QPointF kManualEntry(14, 3);

// A box that keeps `above` free over its one widget and is hidden with it.
QWidget* spacedBox(QWidget* content, int above, QWidget* parent, Qt::Alignment alignment = {}) {
  // Hiding the box hides the top margin along with the content, so a hidden row leaves no gap in
  // the column.
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, above, 0, 0);
  layout->setSpacing(0);
  content->setParent(box);
  layout->addWidget(content, 0, alignment);
  return box;
}

// The desktop's file dialog for one image, window-modal over `parent`.
void pickImageWithFileDialog(QWidget* parent, std::function<void(std::optional<QString>)> done) {
  // The name filter lists every format QImageReader can read, so the reader "png" becomes "*.png"
  // among the space-separated patterns.
  auto* dialog = new QFileDialog(parent, L10n::tr("QR-afbeelding"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
  }
  dialog->setNameFilter(L10n::tr("QR-afbeelding") + QStringLiteral(" (") + patterns.join(u' ') + u')');
  dialog->setWindowModality(Qt::WindowModal);
  // The dialog deletes itself once it closes, so nothing else has to own it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // finished fires on both accept and reject, so done runs exactly once: with the first selected
  // path only when accepted and a file was chosen, else with nullopt.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    const QStringList files = dialog->selectedFiles();
    done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
  });
  dialog->open();
}

}  // namespace

// Both sections start hidden, and the final sync() shows the one for the initial mode. Because
// shownMode_ is still empty at that point, the first section appears without the switch animation.
AccountEditor::AccountEditor(AppModel& model, std::optional<OTPAccount> existing, std::function<void()> dismiss,
                             QWidget* parent, AccountEditorServices services)
    : QWidget(parent), state_(model, std::move(existing)), dismiss_(std::move(dismiss)), services_(std::move(services)) {
  setObjectName(QStringLiteral("pelmora-account-editor"));
  // Clicks on the sheet's background take focus away from a text field; Tab does not stop on the
  // editor itself.
  setFocusPolicy(Qt::ClickFocus);

  auto* content = new QWidget();
  content->setFixedWidth(kWidth);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(0);

  back_ = new EditorTextButton(Style::smallMono(), TextColor::accent);
  auto* backBox = new QWidget(content);
  auto* backLayout = new QVBoxLayout(backBox);
  backLayout->setContentsMargins(0, 0, 0, kBackSpace);
  backLayout->addWidget(back_, 0, Qt::AlignLeft);
  backBox_ = backBox;
  stack->addWidget(backBox_);
  // The back button is shown only in manual mode while adding, and it always returns to the link
  // section.
  connect(back_, &QAbstractButton::clicked, this, [this] { setMode(Mode::link); });

  title_ = new PaintedText(QString(), FontLoader::monospaceFont(kTitleSize), TextColor::primary, content);
  stack->addWidget(title_);
  stack->addSpacing(kTitleSpace);

  link_ = new LinkSection(*this);
  manual_ = new ManualSection(*this);
  linkHolder_ = new TransitionHolder(link_, content);
  manualHolder_ = new TransitionHolder(manual_, content);
  linkHolder_->hide();
  manualHolder_->hide();
  stack->addWidget(linkHolder_);
  stack->addWidget(manualHolder_);

  auto* labelRow = new QWidget();
  auto* labelLayout = new QHBoxLayout(labelRow);
  labelLayout->setContentsMargins(0, 0, 0, 0);
  labelCaption_ = new PaintedText(QString(), Style::smallMono(), TextColor::muted, labelRow);
  // The select carries labels as UUID text. The getter gives an invalid QVariant for "no label",
  // and the setter maps an invalid value or an unparsable string to nullopt. The setter goes
  // through change() so the sheet redraws.
  labelSelect_ = new AppSelect(
      Binding<QVariant>{[this]() -> QVariant {
                          const auto& id = state_.selectedLabelID();
                          return id ? QVariant(QString::fromStdString(id->uuidString())) : QVariant();
                        },
                        [this](const QVariant& value) {
                          const auto id = value.isValid() ? UUID::parse(value.toString().toStdString()) : std::nullopt;
                          change([&](AccountEditorState& state) { state.setSelectedLabelID(id); });
                        }},
      QString::fromUtf8(L10n::key("Label")), {}, false, labelRow);
  labelSelect_->setFixedWidth(kLabelSelectMaxWidth);
  labelLayout->addWidget(labelCaption_, 0, Qt::AlignVCenter);
  labelLayout->addStretch(1);
  labelLayout->addWidget(labelSelect_, 0, Qt::AlignVCenter);
  labelBox_ = spacedBox(labelRow, kLabelSpace, content);
  stack->addWidget(labelBox_);

  validation_ = new PaintedText(QString(), Style::smallMono(), TextColor::accent);
  wrapLines(validation_);
  validationBox_ = spacedBox(validation_, kValidationSpace, content);
  stack->addWidget(validationBox_);

  stack->addSpacing(kRuleSpace);
  stack->addWidget(new Hairline(content));
  stack->addSpacing(kFooterSpace);

  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(kFooterSpacing);
  footer->addStretch(1);
  cancel_ = new EditorTextButton(Style::smallMono(), TextColor::muted, content);
  primary_ = new EditorTextButton(Style::smallMono(), TextColor::accent, content);
  footer->addWidget(cancel_);
  footer->addWidget(primary_);
  stack->addLayout(footer);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { cancel(); });
  connect(primary_, &QAbstractButton::clicked, this, [this] { defaultAction(); });

  // The outer layout's fixed size constraint makes the editor take exactly the size of its
  // content, so a row being shown or hidden resizes the sheet.
  body_ = new TransitionHolder(content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  outer->addWidget(body_);

  setPalette(Theme::palette(Theme::schemeFor(this)));
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] {
    setPalette(Theme::palette(Theme::schemeFor(this)));
    update();
  });
  // A label added, renamed or removed elsewhere rebuilds the options while the sheet is open.
  connect(&model, &AppModel::labelsChanged, this, [this] { sync(); });
  sync();
}

// The filter sits on the window, which can outlive the editor, so it is removed here.
// closeCamera() closes an open scanner with its signals blocked.
AccountEditor::~AccountEditor() {
  if (filteredWindow_) filteredWindow_->removeEventFilter(this);
  closeCamera();
}

void AccountEditor::change(const std::function<void(AccountEditorState&)>& edit) {
  edit(state_);
  sync();
}

void AccountEditor::sync() {
  // Guards against re-entry. Setting options, text or focus below can trigger bindings that call
  // change() and so sync() again.
  if (syncing_) return;
  syncing_ = true;

  const bool linkMode = state_.mode() == Mode::link;
  backBox_->setVisible(!linkMode && !state_.editing());
  back_->setTitle(L10n::tr("← QR of link"));
  title_->setText(state_.title());

  // The first sync has no shown mode yet, so switching is false and nothing animates. Later mode
  // changes slide the incoming section in.
  if (shownMode_ != state_.mode()) {
    const bool switching = shownMode_.has_value();
    shownMode_ = state_.mode();
    TransitionHolder* incoming = linkMode ? linkHolder_ : manualHolder_;
    TransitionHolder* outgoing = linkMode ? manualHolder_ : linkHolder_;
    // Focus in the section that goes moves to the first field of the one that
    // comes, not to whatever control follows in the tab order.
    QWidget* focused = window()->focusWidget();
    const bool focusLeaves = focused && outgoing->isAncestorOf(focused);
    incoming->show();
    if (focusLeaves) {
      // The two field types differ, so one side is cast to give the conditional a common type.
      QWidget* first = linkMode ? static_cast<QWidget*>(link_->linkField()) : manual_->issuerField();
      first->setFocus(Qt::OtherFocusReason);
    }
    outgoing->hide();
    if (switching) {
      incoming->play(linkMode ? kLinkEntry : kManualEntry, kModeMs, QEasingCurve(QEasingCurve::InOutCubic));
    }
  }
  link_->sync();
  manual_->sync();

  syncLabels();

  const auto& error = state_.validationError();
  // The state holds a key or formatted text; translating here lets a language change reach the
  // message.
  validation_->setText(error ? L10n::tr(*error) : QString());
  validationBox_->setVisible(error.has_value());

  cancel_->setTitle(L10n::tr("Annuleer"));
  primary_->setTitle(state_.primaryTitle());
  // Follows canSave(), which defaultAction() checks again because Return can arrive while the
  // button is disabled.
  primary_->setEnabled(state_.canSave());

  syncing_ = false;
  // Runs after the guard is cleared because the alert's finished handler calls change(), and that
  // nested sync must not be swallowed.
  syncAlert();
}

void AccountEditor::syncLabels() {
  const auto& labels = state_.model().labels();
  // With no labels defined, the whole row and its spacing are hidden.
  labelBox_->setVisible(!labels.empty());
  labelCaption_->setText(L10n::tr("Label"));
  // The first option is always "Geen label" with an invalid value, matching the binding's getter
  // for no selection.
  QList<AppSelectOption> options{AppSelectOption{QVariant(), QString::fromUtf8(L10n::key("Geen label")), true}};
  for (const KeyLabel& label : labels) {
    options.append(AppSelectOption{QVariant(QString::fromStdString(label.id.uuidString())),
                                   SafeDisplay::text(label.name, kDisplayLimit), false});
  }
  labelSelect_->setOptions(std::move(options));
}

bool AccountEditor::labelRowShown() const { return !labelBox_->isHidden(); }
bool AccountEditor::validationShown() const { return !validationBox_->isHidden(); }

void AccountEditor::syncAlert() {
  // With no warning, a visible alert is closed. Its finished handler then finds no warning and
  // changes nothing.
  const auto& warning = state_.qrWarning();
  if (!warning) {
    if (alert_ && alert_->isVisible()) alert_->done(QDialog::Accepted);
    return;
  }
  // Created lazily over the window. The QPointer becomes null if the window deletes it, so a later
  // warning creates a new one.
  if (!alert_) {
    alert_ = new QRWarningAlert(window());
    // Closing the alert clears the warning through change(). The resulting syncAlert() sees no
    // warning and leaves the closed alert alone.
    connect(alert_.data(), &QDialog::finished, this, [this] {
      if (state_.qrWarning()) change([](AccountEditorState& state) { state.clearQRWarning(); });
    });
  }
  // A new warning while the alert is open only replaces its text; open() is not called twice.
  alert_->setWarning(warning);
  if (!alert_->isVisible()) alert_->open();
}

void AccountEditor::setMode(Mode mode) {
  change([&](AccountEditorState& state) { state.setMode(mode); });
}

void AccountEditor::defaultAction() {
  if (!state_.canSave()) return;
  // True means the model stored the account or accounts, and the sheet closes. False redraws so
  // that a validation message set by save() shows.
  if (state_.save()) {
    if (dismiss_) dismiss_();
    return;
  }
  sync();
}

void AccountEditor::cancel() {
  if (dismiss_) dismiss_();
}

void AccountEditor::pickImage() {
  // The importing flag keeps a second picker from opening while one is pending.
  if (state_.importingImage()) return;
  change([](AccountEditorState& state) { state.setImportingImage(true); });
  QPointer<AccountEditor> self(this);
  // The editor may be destroyed while the picker is open, so the callback checks self first. It
  // clears the flag even when no file was chosen.
  auto done = [self](std::optional<QString> path) {
    if (!self) return;
    self->change([&](AccountEditorState& state) {
      state.setImportingImage(false);
      if (path) state.importQR(*path);
    });
  };
  if (services_.pickImage) {
    services_.pickImage(window(), std::move(done));
  } else {
    pickImageWithFileDialog(window(), std::move(done));
  }
}

void AccountEditor::openCamera() {
  // Only one camera sheet at a time; camera_ is cleared when it finishes or is closed.
  if (camera_) return;
  QPointer<AccountEditor> self(this);
  auto onScan = [self](const QString& payload) {
    // One result per camera sheet; a result after it closed is dropped.
    if (!self || !self->state_.showingCamera()) return;
    self->change([](AccountEditorState& state) { state.setShowingCamera(false); });
    self->closeCamera();
    // The payload reaches the intake kCameraHandOffMs (250 ms) after the sheet closes. The timer
    // is bound to self, so it does not fire once the editor is gone.
    QTimer::singleShot(kCameraHandOffMs, self, [self, payload] {
      if (self) self->change([&](AccountEditorState& state) { state.acceptPayload(payload); });
    });
  };
  const QString localeCode = AppLanguage::currentCode();
  QDialog* dialog = services_.camera ? services_.camera(std::move(onScan), localeCode, window())
                                     : new CameraScanner(std::move(onScan), localeCode, window());
  // A factory may return null, and then no sheet opens and the state is unchanged.
  if (!dialog) return;
  camera_ = dialog;
  change([](AccountEditorState& state) { state.setShowingCamera(true); });
  // Reacts only to the current sheet. A sheet already replaced or closed by closeCamera() has
  // camera_ cleared first.
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    if (camera_ != dialog) return;
    camera_ = nullptr;
    dialog->deleteLater();
    change([](AccountEditorState& state) { state.setShowingCamera(false); });
  });
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

void AccountEditor::closeCamera() {
  if (!camera_) return;
  // camera_ is cleared before done(), and done() runs with signals blocked, so no finished handler
  // reacts to a close the editor makes itself. Callers update showingCamera on their own.
  QDialog* dialog = camera_;
  camera_ = nullptr;
  {
    const QSignalBlocker blocker(dialog);
    dialog->done(QDialog::Accepted);
  }
  dialog->deleteLater();
}

void AccountEditor::paste() {
  // A test or host can supply the text; otherwise the system clipboard is read, and an empty text
  // becomes the intake's "nothing to import" warning.
  const QString text = services_.pasteboardText ? services_.pasteboardText() : QGuiApplication::clipboard()->text();
  change([&](AccountEditorState& state) { state.acceptPayload(text); });
}

void AccountEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::colorsFor(this).surface);
}

void AccountEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* sheet = window();
  // The filter follows the top-level window. If the editor was moved to another window, the old
  // filter is removed first.
  if (sheet != filteredWindow_) {
    if (filteredWindow_) filteredWindow_->removeEventFilter(this);
    filteredWindow_ = sheet;
    sheet->installEventFilter(this);
  }
  // The appear animation plays only on the first show, not when the sheet is shown again.
  if (!appeared_) {
    appeared_ = true;
    body_->play(QPointF(0, kAppearShift), kAppearMs, QEasingCurve(QEasingCurve::OutCubic));
  }
}

void AccountEditor::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Redraws every translated text after a language switch.
  if (event->type() == QEvent::LanguageChange) sync();
}

// Only keys that reached the window unhandled land here. Text fields that use Return themselves
// consume it first.
bool AccountEditor::eventFilter(QObject* watched, QEvent* event) {
  // Keys that nothing inside the sheet took: Return presses the primary
  // button, Escape cancels. The text fields keep their own Return.
  if (watched == filteredWindow_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier other than the keypad one passes the key on, so Shift+Return is untouched while
    // keypad Enter still counts.
    if ((key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::NoModifier) {
      return QWidget::eventFilter(watched, event);
    }
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        defaultAction();
        return true;
      case Qt::Key_Escape:
        cancel();
        return true;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pelmora
