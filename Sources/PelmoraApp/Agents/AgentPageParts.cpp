/*
 * Provides shared building blocks for the agent route views. Factory functions make translated
 * links and captions, helpers place widgets in vertical columns and retire replaced views, and
 * there are small painted widgets. BaselineRow draws two texts on a common baseline, either side
 * by side or spread apart with the first elided. StateDot draws a filled circle, WrappedText draws
 * word-wrapped text with a height for each width, and SelectableText is a QLabel whose colours
 * follow the theme. Colours are looked up through textColor at paint time, while link and caption
 * texts are translated once, when they are created.
 */
#include "PelmoraApp/Agents/AgentPageParts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLayoutItem>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora::AgentParts {

namespace {

// The key is translated once here. The page redraws text in a new language by rebuilding its
// views.
TextButton* link(const QString& key, std::function<void()> action, QWidget* parent) {
  auto* button = new TextButton(L10n::tr(key), Style::smallMono(), TextColor::accent, parent);
  button->setCursor(Qt::PointingHandCursor);
  // The button is the connection's context, so the connection ends with the button, and an empty
  // action does nothing.
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

}  // namespace

QFont titleFont() { return FontLoader::monospaceFont(25, QFont::Normal); }
QFont nameFont() { return FontLoader::monospaceFont(14, QFont::Medium); }

// Looks and behaves like actionLink.
TextButton* backLink(const QString& key, std::function<void()> action, QWidget* parent) {
  return link(key, std::move(action), parent);
}

TextButton* actionLink(const QString& key, std::function<void()> action, QWidget* parent) {
  return link(key, std::move(action), parent);
}

PaintedText* sectionTitle(const QString& key, QWidget* parent) {
  auto* caption = new PaintedText(L10n::tr(key), Style::micro(), TextColor::muted, parent);
  caption->setLetterSpacing(0.8);
  return caption;
}

PaintedText* text(const QString& content, const QFont& font, TextColor color, QWidget* parent) {
  return new PaintedText(content, font, color, parent);
}

void addToColumn(QVBoxLayout* column, QWidget* widget) {
  // Fixed-width widgets keep their own width at the leading edge; all other widgets stretch across
  // the column.
  const bool fixed = widget->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed;
  column->addWidget(widget, 0, fixed ? Qt::AlignLeft : Qt::Alignment());
}

QWidget* padded(QWidget* content, int top, int bottom, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  // Only the top and bottom are padded; the content keeps the full width.
  layout->setContentsMargins(0, top, 0, bottom);
  layout->setSpacing(0);
  content->setParent(box);
  addToColumn(layout, content);
  return box;
}

void arrange(QVBoxLayout* layout, const std::vector<QWidget*>& widgets) {
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (QWidget* widget : widgets) addToColumn(layout, widget);
}

void retire(QWidget* widget) {
  // A null widget is ignored.
  if (!widget) return;
  widget->hide();
  // Unparenting takes the widget out of its parent's children at once. AgentPage::layoutRoutes
  // therefore stops seeing it before deleteLater runs.
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace pelmora::AgentParts

namespace pelmora {

BaselineRow::BaselineRow(Part first, Part second, double gap, bool spread, QWidget* parent)
    : QWidget(parent), first_(std::move(first)), second_(std::move(second)), gap_(gap), spread_(spread) {
  // A spread row takes all the width it is given; its height is always fixed.
  setSizePolicy(spread_ ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(first_.text + QLatin1Char(' ') + second_.text);
}

void BaselineRow::setTexts(const QString& first, const QString& second) {
  // The same texts cause no relayout or repaint.
  if (first == first_.text && second == second_.text) return;
  first_.text = first;
  second_.text = second;
  setAccessibleName(first_.text + QLatin1Char(' ') + second_.text);
  updateGeometry();
  update();
}

double BaselineRow::ascent() const {
  // Both texts share the taller ascent as their baseline, and the row's height is the larger
  // ascent plus the larger descent.
  return std::max(QFontMetricsF(first_.font).ascent(), QFontMetricsF(second_.font).ascent());
}

double BaselineRow::descent() const {
  return std::max(QFontMetricsF(first_.font).descent(), QFontMetricsF(second_.font).descent());
}

QSize BaselineRow::sizeHint() const {
  // For example, a first text 100 px wide, a gap of 8 and a second text 40 px wide give a hint 148
  // px wide.
  const double width = QFontMetricsF(first_.font).horizontalAdvance(first_.text) + gap_ +
                       QFontMetricsF(second_.font).horizontalAdvance(second_.text);
  return QSize(int(std::ceil(width)), int(std::ceil(ascent() + descent())));
}

QSize BaselineRow::minimumSizeHint() const {
  // A spread row needs only room for the gap and the second text, because the first text can be
  // elided down to nothing.
  if (!spread_) return sizeHint();
  const double second = QFontMetricsF(second_.font).horizontalAdvance(second_.text);
  return QSize(int(std::ceil(second + gap_)), sizeHint().height());
}

void BaselineRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double baseline = ascent();
  const QFontMetricsF firstMetrics(first_.font);
  const double secondWidth = QFontMetricsF(second_.font).horizontalAdvance(second_.text);
  double firstWidth = firstMetrics.horizontalAdvance(first_.text);
  QString first = first_.text;
  if (spread_) {
    // For example, a width of 200, a second text of 40 and a gap of 8 leave 152; a first text 180
    // px wide is elided to fit in 152 px.
    const double room = std::max(0.0, width() - secondWidth - gap_);
    if (firstWidth > room) {
      first = firstMetrics.elidedText(first, Qt::ElideRight, room);
      firstWidth = firstMetrics.horizontalAdvance(first);
    }
  }
  p.setFont(first_.font);
  p.setPen(textColor(this, first_.color));
  p.drawText(QPointF(0, baseline), first);
  p.setFont(second_.font);
  p.setPen(textColor(this, second_.color));
  // A spread row puts the second text against the right edge; otherwise the second text follows
  // the first after the gap.
  const double x = spread_ ? width() - secondWidth : firstWidth + gap_;
  p.drawText(QPointF(x, baseline), second_.text);
}

StateDot::StateDot(double diameter, TextColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color) {
  // The widget is the diameter rounded up to whole pixels, and the dot is centred in that square.
  const int side = int(std::ceil(diameter_));
  setFixedSize(side, side);
  setAccessibleName(QString());
}

void StateDot::setColor(TextColor color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void StateDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(textColor(this, color_));
  p.drawEllipse(QRectF((width() - diameter_) / 2, (height() - diameter_) / 2, diameter_, diameter_));
}

namespace {

// Lays the text out in lines of `width`; returns the height they take.
double layOut(QTextLayout& layout, double width) {
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Each line is at least 1 px wide, so a zero or negative width still ends the layout, breaking
    // the text at any character.
    line.setLineWidth(std::max(1.0, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

WrappedText::WrappedText(QString text, QFont font, TextColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text_);
}

void WrappedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

QSize WrappedText::sizeHint() const {
  const QFontMetricsF metrics(font_);
  // The hint is the whole text on one line.
  return QSize(int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height())));
}

// The widget may shrink to no width, but it is never less than one line tall.
QSize WrappedText::minimumSizeHint() const { return QSize(0, int(std::ceil(QFontMetricsF(font_).height()))); }

int WrappedText::heightForWidth(int width) const {
  QTextLayout layout(text_, font_);
  const double height = layOut(layout, width);
  // An empty text still takes one line's height.
  return std::max(int(std::ceil(height)), int(std::ceil(QFontMetricsF(font_).height())));
}

void WrappedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(textColor(this, color_));
  QTextLayout layout(text_, font_);
  // The layout is redone at the current width on every paint, with the same wrapping as
  // heightForWidth.
  layOut(layout, width());
  layout.draw(&p, QPointF(0, 0));
}

SelectableText::SelectableText(const QString& text, const QFont& font, TextColor color, QWidget* parent)
    : QLabel(parent), color_(color) {
  // Plain text makes characters that look like markup show literally.
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(font);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursor(Qt::IBeamCursor);
  setContentsMargins(0, 0, 0, 0);
  setMargin(0);
  applyColor();
}

void SelectableText::applyColor() {
  QPalette palette = this->palette();
  const QColor color = textColor(this, color_);
  // When the colour already matches, the palette is left alone, so the call made on each paint
  // does no extra work.
  if (palette.color(QPalette::WindowText) == color) return;
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  const ThemeColors c = Theme::colorsFor(this);
  // The selection is shown as the accent colour at a quarter opacity.
  palette.setColor(QPalette::Highlight, Theme::withOpacity(c.accent, 0.25));
  palette.setColor(QPalette::HighlightedText, c.text);
  setPalette(palette);
}

void SelectableText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // After a new parent or style, the colour is recomputed because Theme::colorsFor reads the
  // widget's surroundings.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange) applyColor();
}

void SelectableText::paintEvent(QPaintEvent* event) {
  // The colours follow the scheme, which may change while the text is shown.
  applyColor();
  QLabel::paintEvent(event);
}

}  // namespace pelmora
