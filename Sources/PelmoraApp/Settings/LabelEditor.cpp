/*
 * Provides the content for creating or editing a key label: a name field, a palette of swatches
 * plus a custom swatch, a custom row with a colour well and a hex field, and the cancel and save
 * buttons. The editor holds the state: the chosen colour, the last valid custom hex, and whether
 * the custom row shows. Every input goes through choose, hexEdited or pickColor, which change that
 * state and call refresh. refresh updates the messages and the save button, then emits
 * stateChanged, and the swatches and the well follow that signal to repaint. Saving goes to
 * AppModel::saveLabel, and `dismissed` is emitted only when the model stores the label.
 */
#include "PelmoraApp/Settings/LabelEditor.h"

#include <QColorDialog>
#include <QConicalGradient>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {

namespace {

// Each swatch button is a square of 20 + 2 × 5 = 30 pixels; the margin leaves room for the
// selection ring.
constexpr double kSwatchSide = 20;
constexpr double kSwatchMargin = 5;
constexpr double kDisabledOpacity = 0.45;
// How far, in pixels, the content sits below its place at the start of the appear animation.
constexpr double kContentDrop = 5;

// A colour counts as custom only by its raw value starting with '#'.
bool isCustom(const LabelColor& color) { return color.rawValue().startsWith(u'#'); }

// Falls back to transparent when the hex does not parse or has no RGB, so the well then shows only
// its hairline border.
QColor exact(const QString& hex) {
  const auto color = LabelColor::fromRawValue(hex);
  const auto rgb = color ? color->rgb() : std::nullopt;
  if (!rgb) return QColor(Qt::transparent);
  return QColor::fromRgbF(float(rgb->red), float(rgb->green), float(rgb->blue));
}

// The lambda keeps the key pointer and translates it each time the text is asked for, so the key
// must outlive the text; string literals do.
LiveText* smallText(const char* key, QFont font, TextColor color, QWidget* parent) {
  return new LiveText([key] { return L10n::tr(QString::fromUtf8(key)); }, std::move(font), color, parent);
}

// A box that holds one widget below a space, for the parts that come and go.
QWidget* spacedBox(QWidget* content, int spaceAbove, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  // The space is the box's own top margin, so hiding the box removes the space along with the
  // message.
  layout->setContentsMargins(0, spaceAbove, 0, 0);
  layout->setSpacing(0);
  // Adopts the content; callers build messages and rows without a parent for this.
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

}  // namespace

// ---------------------------------------------------------------------------
// Swatches

// One colour of the palette (or, without a colour, the custom colour): a
// filled circle with a ring around it while it is the selected colour.
class LabelEditor::Swatch : public AppPlainButton {
 public:
  Swatch(LabelEditor* editor, std::optional<LabelColor> color)
      : AppPlainButton(editor), editor_(editor), color_(std::move(color)) {
    const int side = int(kSwatchSide + 2 * kSwatchMargin);
    setFixedSize(side, side);
    // The ring starts at its final value without animating; only later changes animate.
    ring_ = isSelected() ? 1 : 0;
    setToolTip(accessibleLabel());
    connect(this, &QAbstractButton::clicked, editor, [this] { editor_->choose(color_); });
    connect(editor, &LabelEditor::stateChanged, this, &Swatch::follow);
  }

  // A palette swatch is selected when the editor's colour equals its own; the custom swatch is
  // selected for any custom colour.
  bool isSelected() const { return color_ ? editor_->color() == *color_ : isCustom(editor_->color()); }

  QString accessibleLabel() const override {
    return color_ ? L10n::tr(color_->name()) : L10n::tr("Eigen kleur");
  }
  QString accessibleValue() const override { return isSelected() ? L10n::tr("Geselecteerd") : QString(); }
  void addAccessibleState(QAccessible::State& state) const override {
    state.selectable = true;
    state.selected = isSelected();
  }

  // 0 … 1: how far the ring is shown.
  double ring() const { return ring_; }

 protected:
  // Clicks count only inside the circle, not in the square's corners.
  QPainterPath hitShape() const override {
    QPainterPath path;
    path.addEllipse(QRectF(rect()));
    return path;
  }

  void paintControl(QPainter& painter) override {
    const ColorScheme s = scheme();
    const QRectF outer = QRectF(rect());
    const QRectF dot = outer.adjusted(kSwatchMargin, kSwatchMargin, -kSwatchMargin, -kSwatchMargin);
    QColor ringColor;
    painter.setPen(Qt::NoPen);
    if (color_) {
      ringColor = color_->color(s);
      painter.setBrush(ringColor);
      painter.drawEllipse(dot);
    } else {
      // Without a colour of its own, the swatch draws a hue wheel; when the current colour is
      // custom, that colour covers the wheel, and the plus symbol is drawn on top either way.
      QConicalGradient wheel(dot.center(), 90);
      const QColor stops[] = {Qt::red, Qt::magenta, Qt::blue, Qt::cyan, Qt::green, Qt::yellow, Qt::red};
      // Seven stops sit at 0, 1/6, …, 1, and the wheel starts and ends on red so it has no seam.
      for (int i = 0; i < 7; ++i) wheel.setColorAt(i / 6.0, stops[i]);
      painter.setBrush(wheel);
      painter.drawEllipse(dot);
      if (isCustom(editor_->color())) {
        ringColor = editor_->color().color(s);
        painter.setBrush(ringColor);
        painter.drawEllipse(dot);
      }
      Symbols::paint(painter, dot.center(), QStringLiteral("plus"), 10, Symbols::Weight::bold, Theme::surface(s));
    }
    // ringColor stays invalid for the custom swatch while a palette colour is chosen, so no ring
    // is drawn there, even while an animation runs.
    if (ring_ > 0.001 && ringColor.isValid()) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(Theme::withOpacity(ringColor, std::clamp(ring_, 0.0, 1.0)), 1));
      painter.drawEllipse(outer.adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

 private:
  // Stops any running animation and starts the new one from the current ring value, so a quick
  // reselect reverses smoothly instead of jumping.
  void follow() {
    setToolTip(accessibleLabel());
    const double target = isSelected() ? 1.0 : 0.0;
    if (animation_) animation_->stop();
    animation_ = Motion::shared().animate(this, Motion::hover, ring_, target, [this](double value) {
      ring_ = value;
      update();
    });
    update();
  }

  LabelEditor* editor_;
  std::optional<LabelColor> color_;
  double ring_ = 0;
  // QPointer goes null when the animation object is deleted, so the check in follow never stops a
  // deleted animation.
  QPointer<QVariantAnimation> animation_;
};

// The colour well: the custom colour exactly as it is (not adapted to the
// background); a click opens the colour dialog.
class LabelEditor::ColorWell : public AppPlainButton {
 public:
  explicit ColorWell(LabelEditor* editor) : AppPlainButton(editor), editor_(editor) {
    setFixedSize(44, 24);
    setToolTip(accessibleLabel());
    connect(this, &QAbstractButton::clicked, editor, &LabelEditor::openColorPanel);
    connect(editor, &LabelEditor::stateChanged, this, qOverload<>(&QWidget::update));
  }

  QString accessibleLabel() const override { return L10n::tr("Kies kleur"); }
  // Reports the stored custom hex even while a palette colour is chosen.
  QString accessibleValue() const override { return editor_->customHex(); }

 protected:
  QPainterPath hitShape() const override {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    return path;
  }

  void paintControl(QPainter& painter) override {
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors().hairline, 1));
    // Painted exactly as stored, without adapting to the scheme.
    painter.setBrush(exact(editor_->customHex()));
    painter.drawRoundedRect(area, 6, 6);
  }

 private:
  LabelEditor* editor_;
};

// "Bewaar ↗" in the selected colour; dimmed while saving is not allowed.
class LabelEditor::SaveButton : public TextButton {
 public:
  explicit SaveButton(LabelEditor* editor)
      : TextButton(L10n::tr("Bewaar ↗"), Style::smallMono(), TextColor::primary, editor), editor_(editor) {}

 protected:
  void paintControl(QPainter& painter) override {
    // The later setOpacity replaces the earlier one, so a pressed button draws at 0.6.
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    if (isDown()) painter.setOpacity(0.6);
    painter.setFont(Style::smallMono());
    // The title takes the editor's current colour, adapted to the scheme, so it follows the swatch
    // choice; refresh repaints it.
    painter.setPen(editor_->color().color(scheme()));
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
  }

 private:
  LabelEditor* editor_;
};

// ---------------------------------------------------------------------------

LabelEditor::LabelEditor(AppModel& model, std::optional<KeyLabel> existing, QWidget* parent)
    : QWidget(parent),
      model_(model),
      existing_(std::move(existing)),
      color_(existing_ ? existing_->color : LabelColor::orange()),
      customHex_(existing_ && isCustom(existing_->color) ? existing_->color.rawValue()
                                                         : QString::fromLatin1(kDefaultCustomHex)),
      showingCustomControls_(existing_ && isCustom(existing_->color)) {
  // The initializers set the start state: an existing label keeps its colour, a new one starts
  // orange. The custom hex comes from the label when its colour is custom, else from
  // kDefaultCustomHex. The custom row shows only when editing a custom label.
  setObjectName(QStringLiteral("pelmora-label-editor"));
  setFixedWidth(kWidth);
  frame_ = new QVBoxLayout(this);
  frame_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  frame_->setSpacing(0);
  // The fade effect and the drop act on this inner widget, while the frame's margins shift it.
  content_ = new QWidget(this);
  frame_->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  title_ = new LiveText([this] { return existing_ ? L10n::tr("Label bewerken.") : L10n::tr("Nieuw label."); },
                        SettingsBlocks::mono(22), TextColor::primary, content_);
  column->addWidget(title_);
  column->addSpacing(25);
  column->addWidget(smallText(L10n::key("NAAM"), Style::micro(), TextColor::muted, content_));
  column->addSpacing(12);
  nameField_ = new AppTextField(content_);
  nameField_->setText(existing_ ? existing_->name : QString());
  column->addWidget(nameField_);
  column->addSpacing(12);
  column->addWidget(SettingsBlocks::rule(content_));
  duplicateMessage_ = smallText(L10n::key("Dit label bestaat al."), Style::micro(), TextColor::accent, nullptr);
  duplicateBox_ = spacedBox(duplicateMessage_, 8, content_);
  column->addWidget(duplicateBox_);

  column->addSpacing(27);
  column->addWidget(smallText(L10n::key("KLEUR"), Style::micro(), TextColor::muted, content_));
  column->addSpacing(13);
  auto* palette = new QHBoxLayout;
  palette->setSpacing(8);
  // One swatch per palette colour, with the custom swatch last. Each swatch is built with the
  // editor as parent, then moved into content_ so the layout can hold it.
  for (const LabelColor& paletteColor : LabelColor::allCases()) {
    auto* swatch = new Swatch(this, paletteColor);
    swatch->setParent(content_);
    swatches_.append(swatch);
    palette->addWidget(swatch);
  }
  auto* custom = new Swatch(this, std::nullopt);
  custom->setParent(content_);
  swatches_.append(custom);
  palette->addWidget(custom);
  palette->addStretch(1);
  column->addLayout(palette);

  auto* customLine = new QWidget;
  {
    auto* row = new QHBoxLayout(customLine);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    customTitle_ = smallText(L10n::key("Eigen kleur"), Style::smallMono(), TextColor::primary, customLine);
    row->addWidget(customTitle_);
    row->addStretch(1);
    colorWell_ = new ColorWell(this);
    colorWell_->setParent(customLine);
    row->addWidget(colorWell_);
    hexField_ = new AppTextField(customLine);
    hexField_->setFixedWidth(86);
    hexField_->setText(customHex_);
    row->addWidget(hexField_);
  }
  customRow_ = spacedBox(customLine, 16, content_);
  column->addWidget(customRow_);
  hexMessage_ = smallText(L10n::key("Gebruik zes hexadecimale tekens."), Style::micro(), TextColor::accent, nullptr);
  hexMessageBox_ = spacedBox(hexMessage_, 8, content_);
  column->addWidget(hexMessageBox_);

  column->addSpacing(29);
  column->addWidget(SettingsBlocks::rule(content_));
  column->addSpacing(18);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  buttons->addStretch(1);
  cancelButton_ = new LiveButton([] { return L10n::tr("Annuleer"); }, Style::smallMono(), TextColor::muted, content_);
  connect(cancelButton_, &QAbstractButton::clicked, this, &LabelEditor::cancel);
  buttons->addWidget(cancelButton_);
  buttons->addSpacing(8 + 17);
  saveButton_ = new SaveButton(this);
  saveButton_->setParent(content_);
  connect(saveButton_, &QAbstractButton::clicked, this, &LabelEditor::save);
  buttons->addWidget(saveButton_);
  column->addLayout(buttons);

  // Name edits and label changes made elsewhere both rerun refresh, so the duplicate check stays
  // current.
  connect(nameField_, &QLineEdit::textChanged, this, &LabelEditor::refresh);
  connect(hexField_, &QLineEdit::textChanged, this, &LabelEditor::hexEdited);
  // Another window (a restore, the code list) can change the labels meanwhile.
  connect(&model_, &AppModel::labelsChanged, this, &LabelEditor::refresh);
  // Resets the texts that are not live; the same calls follow once for the initial language.
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    saveButton_->setTitle(L10n::tr("Bewaar ↗"));
    nameField_->setPlaceholderText(L10n::tr("Bijvoorbeeld Werk"));
    hexField_->setPlaceholderText(L10n::tr("HEX"));
    hexField_->setAccessibleName(L10n::tr("Hexkleur"));
    nameField_->setAccessibleName(L10n::tr("NAAM"));
  });
  nameField_->setPlaceholderText(L10n::tr("Bijvoorbeeld Werk"));
  nameField_->setAccessibleName(L10n::tr("NAAM"));
  hexField_->setPlaceholderText(L10n::tr("HEX"));
  hexField_->setAccessibleName(L10n::tr("Hexkleur"));
  // Focusing the editor lands in the name field.
  setFocusProxy(nameField_);
  // Starts fully transparent and dropped; the first show animates it in.
  setContentVisibility(0);
  refresh();
}

// Hides the colour dialog with its signals blocked before the editor goes.
LabelEditor::~LabelEditor() { closeColorPanel(); }

QColorDialog* LabelEditor::colorPanel() const { return colorPanel_; }

QString LabelEditor::name() const { return nameField_->text(); }

QString LabelEditor::customHexInput() const { return hexField_->text(); }

// When editing, the label's own id is excluded, so keeping its name does not count as a duplicate.
bool LabelEditor::duplicateName() const {
  return model_.labelNameTaken(name(), existing_ ? std::optional(existing_->id) : std::nullopt);
}

bool LabelEditor::hexInputAccepted() const { return LabelColor::normalizedHex(customHexInput()).has_value(); }

bool LabelEditor::canSave() const {
  // A name made only of whitespace is refused; the hex text must parse only while the chosen
  // colour is custom.
  const bool named = !vostrand::Unicode::trimmed(name().toStdString()).empty();
  return named && !duplicateName() && (!isCustom(color_) || hexInputAccepted());
}

// Choosing a palette colour leaves customHex_ and the hex field as they are. Choosing custom
// dereferences the parsed customHex_, which relies on customHex_ always holding a valid hex; it is
// only ever set from the default, a custom label's raw value, or a normalized value.
void LabelEditor::choose(std::optional<LabelColor> paletteColor) {
  if (paletteColor) {
    // The custom colour and the text typed for it stay for the custom row's return.
    color_ = *paletteColor;
    showingCustomControls_ = false;
  } else {
    color_ = *LabelColor::fromRawValue(customHex_);
    showingCustomControls_ = true;
  }
  refresh();
}

void LabelEditor::hexEdited(const QString& text) {
  // Text that does not parse leaves customHex_ and color_ unchanged; only the message shown by
  // refresh reacts to it.
  if (const auto normalized = LabelColor::normalizedHex(text)) {
    customHex_ = *normalized;
    color_ = *LabelColor::fromRawValue(customHex_);
  }
  refresh();
}

// A colour that gives no hex changes nothing. Setting the field emits textChanged, so hexEdited
// runs again with the same value.
void LabelEditor::pickColor(const QColor& picked) {
  const auto hex = LabelColor::hex(picked);
  if (!hex) return;
  customHex_ = *hex;
  color_ = *LabelColor::fromRawValue(customHex_);
  hexField_->setText(customHex_);
  refresh();
}

void LabelEditor::openColorPanel() {
  // Built once, on first use, as a child of the editor, and reused afterwards; every open resets
  // its colour to the stored custom hex.
  if (!colorPanel_) {
    // The application's own dialog, so that it looks and behaves alike on
    // every desktop; the sheet closes it when it goes.
    colorPanel_ = new QColorDialog(this);
    colorPanel_->setOption(QColorDialog::DontUseNativeDialog, true);
    colorPanel_->setOption(QColorDialog::ShowAlphaChannel, false);
    colorPanel_->setWindowTitle(L10n::tr("Kies kleur"));
    connect(colorPanel_, &QColorDialog::colorSelected, this, &LabelEditor::pickColor);
  }
  colorPanel_->setCurrentColor(exact(customHex_));
  colorPanel_->show();
  colorPanel_->raise();
  colorPanel_->activateWindow();
}

void LabelEditor::closeColorPanel() {
  if (colorPanel_ && colorPanel_->isVisible()) {
    // Its signals are blocked while it hides, so nothing it emits on closing reaches this editor.
    const QSignalBlocker blocker(colorPanel_.data());
    colorPanel_->hide();
  }
}

void LabelEditor::save() {
  if (!canSave()) return;
  // When the model refuses the label, the editor stays open.
  const bool stored = model_.saveLabel(existing_ ? std::optional(existing_->id) : std::nullopt, name(), color_);
  if (stored) emit dismissed();
}

void LabelEditor::cancel() { emit dismissed(); }

void LabelEditor::refresh() {
  duplicateBox_->setVisible(duplicateName());
  customRow_->setVisible(showingCustomControls_);
  hexMessageBox_->setVisible(showingCustomControls_ && !hexInputAccepted());
  saveButton_->setEnabled(canSave());
  saveButton_->update();
  emit stateChanged();
}

void LabelEditor::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter goes through save, which does nothing while canSave is false; Escape always
      // dismisses.
      save();
      event->accept();
      return;
    case Qt::Key_Escape:
      cancel();
      event->accept();
      return;
    default: QWidget::keyPressEvent(event);
  }
}

void LabelEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // appeared_ keeps the fade-in to the first show only; later shows appear at once.
  if (appeared_) return;
  appeared_ = true;
  Motion::shared().animate(this, Motion::hover, 0.0, 1.0, [this](double value) { setContentVisibility(value); });
}

void LabelEditor::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hiding the sheet also hides an open colour dialog.
  closeColorPanel();
}

void LabelEditor::setContentVisibility(double amount) {
  contentVisibility_ = std::clamp(amount, 0.0, 1.0);
  if (contentVisibility_ >= 1.0) {
    // At full visibility the effect is removed, so the content no longer draws through an opacity
    // effect.
    content_->setGraphicsEffect(nullptr);
  } else {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(content_);
      content_->setGraphicsEffect(effect);
    }
    effect->setOpacity(contentVisibility_);
  }
  // The top margin grows by the drop and the bottom margin shrinks by the same amount, so the
  // height stays constant. For example, 0 gives 5 pixels and 0.5 gives lround(2.5) = 3.
  const int drop = int(std::lround(kContentDrop * (1.0 - contentVisibility_)));
  frame_->setContentsMargins(kMargin, kMargin + drop, kMargin, kMargin - drop);
}

}  // namespace pelmora
