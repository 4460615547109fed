/*
 * Builds simple pages of wrapped plain-text labels and accent-coloured link buttons in a
 * top-aligned vertical layout, and the account-editor page made from them. A subclass fills the
 * layout in build(), and on each language change the page empties the layout and calls build()
 * again so every text is looked up anew. Each label carries a "pelmoraLarge" property that
 * recolor() reads, so a theme change can recolour every label found among the children without
 * keeping a list of them.
 */
#include "PelmoraApp/Shell/PlaceholderPages.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

namespace {
constexpr std::int64_t kDisplayLimit = 160;
}

LinkButton::LinkButton(const QString& text, QWidget* parent) : AppPlainButton(parent) {
  setText(text);
  setFont(Style::smallMono());
  setCursor(Qt::PointingHandCursor);
}

// The width is the text's advance plus 2 and the height the font's line height plus 6: a text
// advancing 40 px in a 14 px-high font asks for 42 by 20.
QSize LinkButton::sizeHint() const {
  const QFontMetrics metrics(Style::smallMono());
  return QSize(metrics.horizontalAdvance(text()) + 2, metrics.height() + 6);
}

// Only the text is drawn, left-aligned and vertically centred in the accent colour, with no frame
// or background.
void LinkButton::paintControl(QPainter& p) {
  p.setFont(Style::smallMono());
  p.setPen(colors().accent);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

PlaceholderPage::PlaceholderPage(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(24, 20, 24, 24);
  layout_->setSpacing(15);
  layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The connection is tied to this page, so it ends when the page is destroyed; findChildren also
  // reaches labels inside nested widgets.
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] {
    for (QLabel* label : findChildren<QLabel*>()) recolor(label);
  });
}

// The property must be set before recolor(), which reads it to choose between the text and muted
// colours; plain text format keeps markup in the text from being interpreted.
QLabel* PlaceholderPage::addText(const QString& text, bool large) {
  auto* label = new QLabel(text, this);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(large ? FontLoader::monospaceFont(20) : Style::smallMono());
  label->setProperty("pelmoraLarge", large);
  recolor(label);
  layout_->addWidget(label);
  return label;
}

LinkButton* PlaceholderPage::addLink(const QString& text, std::function<void()> action) {
  auto* button = new LinkButton(text, this);
  // An empty action is allowed: the click is then ignored.
  connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  layout_->addWidget(button, 0, Qt::AlignLeft);
  return button;
}

// Items leave the layout at once, but their widgets are destroyed only after control returns to
// the event loop, so the event being handled never touches a deleted widget.
void PlaceholderPage::clear() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

void PlaceholderPage::recolor(QLabel* label) {
  const ThemeColors c = Theme::colorsFor(this);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, label->property("pelmoraLarge").toBool() ? c.text : c.muted);
  label->setPalette(palette);
}

void PlaceholderPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    clear();
    build();
  }
}

// ---------------------------------------------------------------------------

EditorPlaceholder::EditorPlaceholder(AppModel&, std::optional<vostrand::OTPAccount> existing,
                                     std::function<void()> dismiss, QWidget* parent)
    : PlaceholderPage(parent), existing_(std::move(existing)), dismiss_(std::move(dismiss)) {
  // The page margins set by PlaceholderPage are dropped; build() is called here because the base
  // constructor cannot reach this override.
  layout_->setContentsMargins(0, 0, 0, 0);
  build();
}

// The title depends on whether an account is being edited; the account's label is passed through
// SafeDisplay::text with kDisplayLimit, and the link runs dismiss_ directly.
void EditorPlaceholder::build() {
  addText(existing_ ? L10n::tr("Account bewerken") : L10n::tr("Nieuw account"), true);
  if (existing_) addText(SafeDisplay::text(QString::fromStdString(existing_->label()), kDisplayLimit));
  addLink(L10n::tr("Sluit"), dismiss_);
}

}  // namespace pelmora
