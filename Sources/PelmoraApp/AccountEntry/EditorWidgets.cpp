/*
 * Provides the small widgets of the account editor and a shared animation helper, animateEditor.
 * The helper applies the end value at once under reduced motion or when there is nothing to
 * animate; otherwise it runs a self-deleting animation and returns it so callers can stop it.
 * TransitionHolder uses it to slide and fade its content into place, and DisclosureButton uses it
 * to rotate its chevron. QRSourceButton instead animates its hover level through Motion. The
 * remaining pieces are a line edit that turns Return into a signal, a rounded field box, a
 * captioned field with a hairline, a text button dimmed when disabled, and a narrow vertical
 * scroll bar.
 */
#include "PelmoraApp/AccountEntry/EditorWidgets.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {
// Opacity at which a disabled EditorTextButton is painted.
constexpr double kDisabledOpacity = 0.45;
constexpr int kFieldSpacing = 9;
constexpr double kCaptionLetterSpacing = 1;
}  // namespace

// Returns nullptr when the end value was applied immediately, so callers that keep the result must
// check it before calling stop. The animation is parented to owner and deletes itself when
// stopped.
QVariantAnimation* animateEditor(QObject* owner, int ms, QEasingCurve curve, double from, double to,
                                 std::function<void(double)> apply) {
  if (Motion::shared().reduceMotion() || from == to) {
    apply(to);
    return nullptr;
  }
  auto* animation = new QVariantAnimation(owner);
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setDuration(ms);
  animation->setEasingCurve(curve);
  // Using the animation as the connection context ties these connections to its lifetime.
  QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                   [apply](const QVariant& value) { apply(value.toDouble()); });
  // finished applies the exact end value again, so eased intermediate values never leave the
  // target slightly off, for example 89.97 instead of 90.
  QObject::connect(animation, &QVariantAnimation::finished, animation, [apply, to] { apply(to); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

// Height-for-width lets the layout give the text as many lines as its current width needs, and
// Minimum keeps it from being squeezed shorter.
void wrapLines(PaintedText* text) {
  text->setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  text->setSizePolicy(policy);
}

// ---------------------------------------------------------------------------
// EditorLineEdit

void EditorLineEdit::keyPressEvent(QKeyEvent* event) {
  // Return and keypad Enter are accepted and turned into submitted, so neither reaches the base
  // field or a default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    emit submitted();
    return;
  }
  AppTextField::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// FieldBox

FieldBox::FieldBox(QWidget* field, QWidget* parent) : QWidget(parent) {
  // The field is inset kPadding on both sides and vertically centred within the fixed kHeight.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, 0, kPadding, 0);
  field->setParent(this);
  layout->addWidget(field, 0, Qt::AlignVCenter);
  setFixedHeight(kHeight);
}

void FieldBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ThemeColors c = Theme::colorsFor(this);
  // The half-pixel inset puts the 1 px outline on whole pixels; the fill is the hairline colour at
  // kFillOpacity.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(c.hairline, 1));
  painter.setBrush(Theme::withOpacity(c.hairline, kFillOpacity));
  painter.drawRoundedRect(shape, kRadius, kRadius);
}

// ---------------------------------------------------------------------------
// EditorField

EditorField::EditorField(QWidget* content, QWidget* parent) : QWidget(parent) {
  // Stacks a caption, the content and a closing hairline with 9 px between them; the caption
  // starts empty.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kFieldSpacing);
  caption_ = new PaintedText(QString(), Style::micro(), TextColor::muted, this);
  caption_->setLetterSpacing(kCaptionLetterSpacing);
  stack->addWidget(caption_);
  content->setParent(this);
  stack->addWidget(content);
  stack->addWidget(new Hairline(this));
}

// ---------------------------------------------------------------------------
// EditorTextButton

EditorTextButton::EditorTextButton(QFont font, TextColor color, QWidget* parent)
    : TextButton(QString(), std::move(font), color, parent) {
  setCursor(Qt::PointingHandCursor);
}

void EditorTextButton::paintControl(QPainter& painter) {
  // Set before the base paints, so the whole button, text included, is drawn at 0.45 opacity.
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  TextButton::paintControl(painter);
}

// ---------------------------------------------------------------------------
// SlimScrollBar

SlimScrollBar::SlimScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  // WA_Hover makes the widget repaint when the pointer enters or leaves, so underMouse() in
  // paintEvent brightens the handle.
  setAttribute(Qt::WA_Hover);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
}

QSize SlimScrollBar::sizeHint() const { return QSize(kWidth, QScrollBar::sizeHint().height()); }

void SlimScrollBar::paintEvent(QPaintEvent*) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  // Only the slider's rectangle is taken from the style; nothing is drawn when it is empty.
  const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  if (slider.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool active = isSliderDown() || underMouse();
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::withOpacity(Theme::colorsFor(this).muted, active ? 0.75 : 0.45));
  // The handle is a pill kHandleWidth wide, centred across the bar and inset 1 px at top and
  // bottom. Its height is clamped at zero for very short sliders.
  const QRectF handle((width() - kHandleWidth) / 2, slider.top() + 1, kHandleWidth, std::max(0, slider.height() - 2));
  painter.drawRoundedRect(handle, kHandleWidth / 2, kHandleWidth / 2);
}

// ---------------------------------------------------------------------------
// TransitionHolder

TransitionHolder::TransitionHolder(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  content_->setParent(this);
  layout->addWidget(content_);
}

// Any running transition stops first and the new one starts over. Under reduced motion, the
// content goes straight to its resting place.
void TransitionHolder::play(QPointF offset, int ms, QEasingCurve curve) {
  if (animation_) animation_->stop();
  offset_ = offset;
  if (Motion::shared().reduceMotion()) {
    apply(1);
    return;
  }
  if (!effect_) {
    effect_ = new QGraphicsOpacityEffect(content_);
    content_->setGraphicsEffect(effect_);
  }
  // Starting at progress 0 puts the content at the full offset and fully transparent before the
  // first frame.
  apply(0);
  animation_ = animateEditor(this, ms, curve, 0, 1, [this](double progress) { apply(progress); });
}

void TransitionHolder::apply(double progress) {
  // The offset shrinks linearly with progress: an offset of (0, 24) at progress 0.25 shifts the
  // content by (0, 18).
  const QPointF shift = offset_ * (1 - progress);
  content_->move(int(std::round(shift.x())), int(std::round(shift.y())));
  if (progress >= 1) {
    // At rest the content is drawn directly again (sharper text, no extra pass).
    content_->setGraphicsEffect(nullptr);
    content_->move(0, 0);
    return;
  }
  if (effect_) effect_->setOpacity(progress);
}

// ---------------------------------------------------------------------------
// QRSourceButton

QRSourceButton::QRSourceButton(QString titleKey, QString symbol, QWidget* parent)
    : AppPlainButton(parent), titleKey_(std::move(titleKey)), symbol_(std::move(symbol)) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString QRSourceButton::title() const { return L10n::tr(titleKey_); }

// Repeated values return early. A new animation starts from the current level_, so leaving halfway
// through a fade-in fades out from that level.
void QRSourceButton::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  if (animation_) animation_->stop();
  animation_ = Motion::shared().animate(this, Motion::hover, level_, highlighted ? 1.0 : 0.0, [this](double value) {
    level_ = value;
    update();
  });
}

// Shrinks the title font to fit the button, but not below kMinimumTitleScale. For example, 100
// available against 125 natural gives scale 0.8, and a 13 px font becomes floor(10.4) = 10 px. The
// natural > 0 check avoids dividing by zero on an empty title, and anything still too wide is
// elided when painting.
QFont QRSourceButton::titleFont() const {
  QFont font = Style::smallMono();
  const double available = std::max(0.0, width() - 2 * kPadding);
  const double natural = QFontMetricsF(font).horizontalAdvance(title());
  if (natural > available && natural > 0) {
    const double scale = std::max(kMinimumTitleScale, available / natural);
    font.setPixelSize(std::max(1, int(std::floor(Style::smallMono().pixelSize() * scale))));
  }
  return font;
}

QSize QRSourceButton::sizeHint() const {
  const double title = QFontMetricsF(Style::smallMono()).height();
  // Height stacks padding, the symbol's box, the spacing, one line of the unscaled title font and
  // padding again.
  const double height = kPadding + Symbols::boxSide(kSymbolSize) + kSpacing + title + kPadding;
  const double width = 2 * kPadding + QFontMetricsF(Style::smallMono()).horizontalAdvance(this->title());
  return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// The button may shrink to just its padding, since titleFont and the elided drawing handle the
// lack of room.
QSize QRSourceButton::minimumSizeHint() const { return QSize(int(2 * kPadding), sizeHint().height()); }

QPainterPath QRSourceButton::hitShape() const {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  return path;
}

// hovered is emitted after the base handling, on both enter and leave.
void QRSourceButton::enterEvent(QEnterEvent* event) {
  AppPlainButton::enterEvent(event);
  emit hovered(true);
}

void QRSourceButton::leaveEvent(QEvent* event) {
  AppPlainButton::leaveEvent(event);
  emit hovered(false);
}

void QRSourceButton::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The hover fill's opacity follows the animated level_, reaching kHoverOpacity when fully
  // highlighted.
  if (level_ > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(c.accent, kHoverOpacity * level_));
    painter.drawRoundedRect(outline, kRadius, kRadius);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(c.hairline, 1));
  painter.drawRoundedRect(outline, kRadius, kRadius);
  // Set after the outline, so a pressed button dims only its symbol and title.
  if (isDown()) painter.setOpacity(0.6);

  const double side = Symbols::boxSide(kSymbolSize);
  Symbols::paint(painter, QPointF(kPadding + side / 2, kPadding + side / 2), symbol_, kSymbolSize,
                 Symbols::Weight::light, c.accent);
  const QFont font = titleFont();
  const QFontMetricsF metrics(font);
  const double available = std::max(0.0, width() - 2 * kPadding);
  // The title row keeps the unscaled font's height, so a shrunken title stays at the same
  // position.
  const QRectF titleRect(kPadding, kPadding + side + kSpacing, available, QFontMetricsF(Style::smallMono()).height());
  painter.setFont(font);
  painter.setPen(c.accent);
  painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(title(), Qt::ElideRight, available));
}

// ---------------------------------------------------------------------------
// DisclosureButton

namespace {
constexpr double kChevronSize = 10;
constexpr double kDisclosureSpacing = 8;
constexpr double kDisclosurePadding = 10;
constexpr int kDisclosureMs = 200;
}  // namespace

DisclosureButton::DisclosureButton(QWidget* parent) : AppPlainButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The chevron turns from its current angle to 90 when opening or back to 0, over 200 ms. A new
// call stops the running turn first.
void DisclosureButton::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  if (animation_) animation_->stop();
  animation_ = animateEditor(this, kDisclosureMs, QEasingCurve(QEasingCurve::InOutCubic), angle_, open ? 90.0 : 0.0,
                             [this](double value) {
                               angle_ = value;
                               update();
                             });
}

QSize DisclosureButton::sizeHint() const {
  const QFontMetricsF metrics(Style::smallMono());
  const double width = Symbols::boxSide(kChevronSize) + kDisclosureSpacing + metrics.horizontalAdvance(text());
  // Height is the taller of the text line and the chevron box, plus 10 above and below.
  const double height = std::max(metrics.height(), Symbols::boxSide(kChevronSize)) + 2 * kDisclosurePadding;
  return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// Width may shrink to zero; the label is then elided in paintControl.
QSize DisclosureButton::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

QString DisclosureButton::accessibleValue() const {
  return open_ ? L10n::tr("Uitgevouwen") : L10n::tr("Ingevouwen");
}

void DisclosureButton::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  if (isDown()) painter.setOpacity(0.6);
  // The chevron is rotated about the centre of its box, which is vertically centred, so it turns
  // in place.
  const double side = Symbols::boxSide(kChevronSize);
  const QPointF center(side / 2, height() / 2.0);
  painter.save();
  painter.translate(center);
  painter.rotate(angle_);
  Symbols::paint(painter, QPointF(0, 0), QStringLiteral("chevron.right"), kChevronSize, Symbols::Weight::medium,
                 c.muted);
  painter.restore();
  painter.setFont(Style::smallMono());
  painter.setPen(c.muted);
  const double x = side + kDisclosureSpacing;
  painter.drawText(QRectF(x, 0, std::max(0.0, width() - x), height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(Style::smallMono()).elidedText(text(), Qt::ElideRight, std::max(0.0, width() - x)));
}

}  // namespace pelmora
