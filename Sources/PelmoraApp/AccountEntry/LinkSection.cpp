/*
 * Builds the link mode's widgets and connects them to the editor. Every user action goes through
 * editor_.change() or one of the editor's commands, and nothing here keeps its own copy of the
 * state. sync() then reads editor_.state() and rewrites every text, highlight and visibility. The
 * constructor therefore leaves all texts empty, and the section shows nothing useful until sync()
 * has run.
 */
#include "PelmoraApp/AccountEntry/LinkSection.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "PelmoraApp/AccountEntry/AccountEditor.h"
#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/AccountEntry/MigrationPreview.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {

constexpr double kCaptionLetterSpacing = 0.8;

// A box that puts `space` above its one widget (hidden with it).
QWidget* spaced(QWidget* content, int above, int below, QWidget* parent) {
  // The box's top margin is `above` and its bottom margin `below`. The content is reparented into
  // the box, so showing or hiding the box shows or hides both together.
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, above, 0, below);
  layout->setSpacing(0);
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

}  // namespace

LinkSection::LinkSection(AccountEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* sources = new QHBoxLayout();
  sources->setContentsMargins(0, 0, 0, 0);
  sources->setSpacing(kSourceSpacing);
  // Titles are passed as untranslated string-table keys, and the same key identifies the button in
  // the editor's hover state.
  image_ = new QRSourceButton(QString::fromUtf8(L10n::key("QR-afbeelding")), QStringLiteral("photo.on.rectangle"), this);
  camera_ = new QRSourceButton(QString::fromUtf8(L10n::key("Scan met camera")), QStringLiteral("camera"), this);
  sources->addWidget(image_, 1);
  sources->addWidget(camera_, 1);
  stack->addLayout(sources);
  for (QRSourceButton* button : {image_, camera_}) {
    const QString key = button->titleKey();
    // The key is captured by value, so each lambda compares against its own button's key.
    connect(button, &QRSourceButton::hovered, this, [this, key](bool inside) {
      editor_.change([&](AccountEditorState& state) {
        if (inside) {
          state.setHoveredQRSource(key);
        } else if (state.hoveredQRSource() == key) {
          state.setHoveredQRSource(std::nullopt);
        }
      });
    });
  }
  connect(image_, &QAbstractButton::clicked, this, [this] { editor_.pickImage(); });
  connect(camera_, &QAbstractButton::clicked, this, [this] { editor_.openCamera(); });

  preview_ = new MigrationPreview(editor_, this);
  previewBox_ = spaced(preview_, kPreviewSpace, 0, this);
  stack->addWidget(previewBox_);

  caption_ = new PaintedText(QString(), Style::micro(), TextColor::muted, this);
  caption_->setLetterSpacing(kCaptionLetterSpacing);
  stack->addWidget(spaced(caption_, kCaptionSpaceAbove, kCaptionSpaceBelow, this));

  auto* linkRow = new QHBoxLayout();
  linkRow->setContentsMargins(0, 0, 0, 0);
  linkRow->setSpacing(kLinkRowSpacing);
  field_ = new EditorLineEdit(this);
  // The link carries the key: it is typed and shown masked.
  field_->setEchoMode(QLineEdit::Password);
  paste_ = new EditorTextButton(Style::smallMono(), TextColor::accent, this);
  linkRow->addWidget(field_, 1);
  linkRow->addWidget(paste_, 0);
  stack->addLayout(linkRow);
  stack->addWidget(new Hairline(this));
  // textEdited is not emitted for programmatic changes, so writing the state's URI back into the
  // field in sync() does not feed into setURI again.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editor_.change([&](AccountEditorState& state) { state.setURI(text); });
  });
  connect(field_, &EditorLineEdit::submitted, this,
          [this] { editor_.change([](AccountEditorState& state) { state.submitURI(); }); });
  connect(paste_, &QAbstractButton::clicked, this, [this] { editor_.paste(); });

  status_ = new PaintedText(QString(), Style::smallMono(), TextColor::accent, this);
  statusBox_ = spaced(status_, kStatusSpace, 0, this);
  stack->addWidget(statusBox_);

  manual_ = new EditorTextButton(Style::smallMono(), TextColor::accent, this);
  auto* manualBox = new QWidget(this);
  auto* manualLayout = new QVBoxLayout(manualBox);
  manualLayout->setContentsMargins(0, kManualSpace, 0, 0);
  manualLayout->addWidget(manual_, 0, Qt::AlignLeft);
  stack->addWidget(manualBox);
  connect(manual_, &QAbstractButton::clicked, this,
          [this] { editor_.setMode(AccountEditorState::Mode::manual); });
}

bool LinkSection::statusShown() const { return !statusBox_->isHidden(); }

void LinkSection::sync() {
  const AccountEditorState& state = editor_.state();
  // While an export is being collected, the preview is shown and synced, and no link status is
  // worked out.
  const bool collecting = !state.migration().empty();
  for (QRSourceButton* button : {image_, camera_}) {
    button->setHighlighted(state.hoveredQRSource() == button->titleKey());
    button->update();
  }
  previewBox_->setVisible(collecting);
  if (collecting) preview_->sync();

  caption_->setText(L10n::tr("OF PLAK EEN LINK"));
  field_->showText(state.uri());
  field_->setPlaceholderText(L10n::tr("2FA-link"));
  field_->setAccessibleName(L10n::tr("2FA-link"));
  field_->setToolTip(L10n::tr("Link uit de 2FA-instellingen van je dienst"));
  paste_->setTitle(L10n::tr("Plak ↗"));
  manual_->setTitle(L10n::tr("Sleutel handmatig invoeren ↗"));

  QString status;
  if (!collecting) {
    // A recognised link puts its label into the account.recognized line, and text that is not
    // recognised gives the invalid-link line. An empty field gives no status, which hides the box.
    if (const auto recognised = state.uriPreview()) {
      status = L10n::tr("account.recognized", QString::fromStdString(recognised->label()));
    } else if (!state.uri().isEmpty()) {
      status = L10n::tr("Dit lijkt geen geldige 2FA-link.");
    }
  }
  status_->setText(status);
  // Hiding the whole spaced box also removes its top margin; statusShown() reports this
  // visibility.
  statusBox_->setVisible(!status.isEmpty());
}

}  // namespace pelmora
