/*
 * Builds the main window's top strip (round buttons, a search field and a sort popup) and keeps it
 * in step with a WindowState. The controls only write into the state: new account, sort menu
 * toggle, section switch and search text. The state's change signals then drive syncWithRoot, the
 * sort button's fill and the opening or closing of the menu. Positions come from the static
 * geometry(width) and are applied on each resize. Hover fills and search fades are Motion
 * animations held by QPointer, so a new one stops the running one and starts from the current
 * value. Presses on the bar itself go to WindowMover to drag the window.
 */
#include "PelmoraApp/Shell/TopBar.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Codes/AccountSorting.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/WindowState.h"

namespace pelmora {

namespace {

// Gives the localised menu title of each sort mode, also used as the sort button's accessible
// value; a value outside the four cases yields an empty string.
QString sortTitle(AccountSortMode mode) {
  switch (mode.value) {
    case AccountSortMode::manual: return L10n::tr("Handmatig");
    case AccountSortMode::category: return L10n::tr("Categorie");
    case AccountSortMode::service: return L10n::tr("Dienst");
    case AccountSortMode::account: return L10n::tr("Account");
  }
  return {};
}

// A symbol drawn in the muted colour (the search field's magnifying glass).
class SymbolView : public QWidget {
 public:
  // The side is the symbol's box rounded up so the glyph is not clipped; being transparent for the
  // mouse lets presses on the glass reach the search field beneath.
  SymbolView(const QString& name, double size, QWidget* parent) : QWidget(parent), name_(name), size_(size) {
    const int side = int(std::ceil(Symbols::boxSide(size)));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Symbols::paint(p, QRectF(rect()).center(), name_, size_, Symbols::Weight::medium, Theme::colorsFor(this).muted);
  }

 private:
  QString name_;
  double size_;
};

// The search field's clear button: a muted cross, no bezel.
class ClearButton : public AppPlainButton {
 public:
  // A fixed square sized for the 10-point cross.
  explicit ClearButton(QWidget* parent) : AppPlainButton(parent) {
    const int side = int(std::ceil(Symbols::boxSide(10)));
    setFixedSize(side, side);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintControl(QPainter& p) override {
    Symbols::paint(p, QRectF(rect()).center(), QStringLiteral("xmark"), 10, Symbols::Weight::medium, colors().muted);
  }
};

// One row of the sort menu.
class SortRow : public AppPlainButton {
 public:
  // Row height, and the inset on both sides that holds the title on the left and the checkmark on
  // the right.
  static constexpr int kHeight = 29;
  static constexpr int kPadding = 9;

  SortRow(AccountSortMode mode, bool current, QWidget* parent)
      : AppPlainButton(parent), mode_(mode), current_(current) {
    setFixedHeight(kHeight);
    setText(sortTitle(mode));
    setFont(Style::smallMono());
  }

  AccountSortMode mode() const { return mode_; }
  bool isCurrent() const { return current_; }
  // The current mode is reported as the selected row to assistive tools.
  void addAccessibleState(QAccessible::State& state) const override { state.selected = current_; }

 protected:
  void paintControl(QPainter& p) override {
    const ThemeColors c = colors();
    p.setFont(Style::smallMono());
    p.setPen(c.text);
    const QRectF text = QRectF(rect()).adjusted(kPadding, 0, -kPadding, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, this->text());
    if (current_) {
      const double side = Symbols::boxSide(10);
      // The checkmark's centre sits half a symbol box left of the inset edge, so its box ends
      // where the text area ends.
      Symbols::paint(p, QPointF(text.right() - side / 2, text.center().y()), QStringLiteral("checkmark"), 10,
                     Symbols::Weight::semibold, c.accent);
    }
  }

 private:
  AccountSortMode mode_;
  bool current_;
};

}  // namespace

// ---------------------------------------------------------------------------
// CircleButton

CircleButton::CircleButton(const QString& symbol, double symbolSize, QWidget* parent)
    : AppPlainButton(parent), symbol_(symbol), symbolSize_(symbolSize) {
  setFixedSize(kSize, kSize);
  setCursor(Qt::ArrowCursor);
}

// The callback is evaluated at each paint, so the colour follows the state without being set
// again.
void CircleButton::setSymbolColor(std::function<QColor()> color) {
  symbolColor_ = std::move(color);
  update();
}

// Refreshes at once, so the circle reflects the new condition without waiting for a hover change.
void CircleButton::setFilledWhile(std::function<bool()> condition) {
  filledWhile_ = std::move(condition);
  refresh();
}

// An unset condition counts as false, leaving hover alone to fill the circle.
bool CircleButton::isFilled() const { return hovered_ || (filledWhile_ && filledWhile_()); }

void CircleButton::refresh() {
  // Animates fill_ from wherever it is now toward 0 or 1. Stopping the running animation first
  // means leaving mid-fade reverses from the current fill instead of jumping.
  const double target = isFilled() ? 1.0 : 0.0;
  if (fillAnimation_) fillAnimation_->stop();
  fillAnimation_ = Motion::shared().animate(this, Motion::hover, fill_, target, [this](double value) {
    fill_ = value;
    update();
  });
}

void CircleButton::setHovered(bool hovered) {
  // Repeated enter or leave events with no change do not restart the animation.
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  refresh();
}

void CircleButton::enterEvent(QEnterEvent* event) {
  AppPlainButton::enterEvent(event);
  setHovered(true);
}

void CircleButton::leaveEvent(QEvent* event) {
  AppPlainButton::leaveEvent(event);
  setHovered(false);
}

// The ellipse inscribed in the widget's square, returned as the button's hit shape.
QPainterPath CircleButton::hitShape() const {
  QPainterPath path;
  path.addEllipse(QRectF(rect()));
  return path;
}

void CircleButton::paintControl(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeColors c = colors();
  // The half-pixel inset puts the 1-pixel ring on pixel centres, so it is not cut off at the
  // widget edge.
  const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  // The fill is the hairline colour at fill_ opacity, clamped to 0…1.
  p.setBrush(Theme::withOpacity(c.hairline, std::clamp(fill_, 0.0, 1.0)));
  p.drawEllipse(circle);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(c.hairline, 1));
  p.drawEllipse(circle);
  // Without a colour callback the symbol uses the primary text colour.
  const QColor ink = symbolColor_ ? symbolColor_() : c.text;
  Symbols::paint(p, QRectF(rect()).center(), symbol_, symbolSize_, Symbols::Weight::medium, ink);
}

// ---------------------------------------------------------------------------
// SearchField

SearchField::SearchField(QWidget* parent) : QWidget(parent) {
  // Lays out the glass, then the editor taking all spare width, then the clear button, with
  // 11-pixel side margins inside the capsule.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(11, 0, 11, 0);
  row->setSpacing(7);
  icon_ = new SymbolView(QStringLiteral("magnifyingglass"), 10, this);
  editor_ = new QLineEdit(this);
  editor_->setFrame(false);
  editor_->setFont(Style::micro());
  // No macOS focus ring; the capsule drawn in paintEvent is the field's only frame.
  editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
  clear_ = new ClearButton(this);
  clear_->setVisible(false);
  row->addWidget(icon_);
  row->addWidget(editor_, 1);
  row->addWidget(clear_);

  // textEdited fires only for user edits, not for setText, so text pushed from the state is not
  // sent back as a new search.
  connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) {
    clear_->setVisible(!text.isEmpty());
    emit textEdited(text);
  });
  // QLineEdit::clear does not emit textEdited, so the empty search is emitted here by hand.
  connect(clear_, &QAbstractButton::clicked, this, [this] {
    editor_->clear();
    clear_->setVisible(false);
    emit textEdited(QString());
  });
  connect(&Theme::shared(), &Theme::colorsChanged, this, &SearchField::applyColors);
  applyColors();
  retranslate();
}

QString SearchField::text() const { return editor_->text(); }

// The comparison keeps the editor's text (and its cursor) untouched when the state echoes back
// what was just typed; the clear button still follows the text.
void SearchField::setText(const QString& text) {
  if (editor_->text() != text) editor_->setText(text);
  clear_->setVisible(!text.isEmpty());
}

void SearchField::retranslate() {
  editor_->setPlaceholderText(L10n::tr("Zoek codes"));
  editor_->setAccessibleName(L10n::tr("Zoek dienst, account, label of code"));
  clear_->setToolTip(L10n::tr("Wis zoekopdracht"));
  clear_->setAccessibleName(L10n::tr("Wis zoekopdracht"));
}

// Sets every colour group so the editor looks the same focused, unfocused or disabled; the
// transparent base lets the capsule show through.
void SearchField::applyColors() {
  const ThemeColors c = Theme::colorsFor(this);
  QPalette p = editor_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Base, Qt::transparent);
    p.setColor(group, QPalette::Text, c.muted);
    p.setColor(group, QPalette::PlaceholderText, c.muted);
    p.setColor(group, QPalette::Highlight, Theme::withOpacity(c.accent, 0.35));
    p.setColor(group, QPalette::HighlightedText, c.text);
  }
  editor_->setPalette(p);
  update();
}

void SearchField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Palette changes re-apply the theme colours, in addition to Theme::colorsChanged.
  if (event->type() == QEvent::PaletteChange) applyColors();
}

void SearchField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The radius of half the height turns the rounded rectangle into a capsule.
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Theme::colorsFor(this).hairline, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
}

// ---------------------------------------------------------------------------
// TopBar

TopBar::Geometry TopBar::geometry(double width) {
  // kFixed is the sum of the fixed parts (16 + 80 + 28 + 28 + 12 + 28 + 16). For a width of 560
  // the search width is 352 × 0.62 = 218.24, giving spaces of 66.88. The add button sits at 96 and
  // the search field at 190.88. Sort follows at 476, the gap at 504 and settings at 516, whose
  // right edge ends at 544, 16 from the side.
  Geometry g{};
  g.searchWidth = std::min(std::max((width - kFixed) * 0.62, 148.0), 230.0);
  const double space = (width - kFixed - g.searchWidth) / 2;
  g.leadingSpace = g.trailingSpace = space;
  g.windowButtonsX = kPadding;
  g.add = kPadding + kWindowButtonsWidth;
  g.searchX = g.add + kButton + space;
  g.sort = g.searchX + g.searchWidth + space;
  g.gap = g.sort + kButton;
  g.settings = g.gap + kGap;
  return g;
}

// The colour and fill callbacks below read root_ at paint time, so they need only a repaint to
// follow the state.
TopBar::TopBar(WindowState& root, QWidget* parent) : QWidget(parent), root_(root) {
  setFixedHeight(kHeight);
  add_ = new CircleButton(QStringLiteral("plus"), 12, this);
  search_ = new SearchField(this);
  search_->setFixedHeight(28);
  sort_ = new CircleButton(QStringLiteral("arrow.up.arrow.down"), 11, this);
  settings_ = new CircleButton(QStringLiteral("gearshape"), 12, this);

  // The sort symbol turns accent-coloured whenever the order is not manual.
  sort_->setSymbolColor([this] {
    const ThemeColors c = Theme::colorsFor(this);
    return root_.sortMode() == AccountSortMode::manual ? c.text : c.accent;
  });
  // Keeps the sort circle filled for as long as the menu is open.
  sort_->setFilledWhile([this] { return root_.showingSortOptions(); });
  // Away from the codes section the settings button is the way back and shows in the accent
  // colour.
  settings_->setSymbolColor([this] {
    const ThemeColors c = Theme::colorsFor(this);
    return root_.selection() == Section::codes ? c.text : c.accent;
  });

  connect(add_, &QAbstractButton::clicked, this, [this] { root_.requestNewAccount(); });
  // Only toggles the state; the menu itself opens or closes in the showingSortOptionsChanged
  // handler.
  connect(sort_, &QAbstractButton::clicked, this, [this] { root_.setShowingSortOptions(!root_.showingSortOptions()); });
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    root_.showSection(root_.selection() == Section::codes ? Section::settings : Section::codes);
  });
  connect(search_, &SearchField::textEdited, this, [this](const QString& text) { root_.setSearch(text); });

  connect(&root_, &WindowState::selectionChanged, this, &TopBar::syncWithRoot);
  connect(&root_, &WindowState::sortModeChanged, this, &TopBar::syncWithRoot);
  connect(&root_, &WindowState::searchChanged, this, [this] { search_->setText(root_.search()); });
  // menu_ guards against a second menu. It is a QPointer to a panel deleted on close, so it clears
  // once the menu is gone.
  connect(&root_, &WindowState::showingSortOptionsChanged, this, [this] {
    sort_->refresh();
    if (root_.showingSortOptions() && !menu_) {
      openSortMenu();
    } else if (!root_.showingSortOptions() && menu_) {
      menu_->close();
    }
  });
  retranslate();
  syncWithRoot();
}

void TopBar::retranslate() {
  add_->setAccessibleName(L10n::tr("Nieuw account"));
  add_->setToolTip(L10n::tr("Nieuw account"));
  sort_->setAccessibleName(L10n::tr("Sorteer codes"));
  sort_->setToolTip(L10n::tr("Sorteer codes"));
  search_->retranslate();
  syncWithRoot();
}

void TopBar::syncWithRoot() {
  const bool codes = root_.selection() == Section::codes;
  const QString settingsLabel = codes ? L10n::tr("Instellingen") : L10n::tr("Terug naar codes");
  settings_->setAccessibleName(settingsLabel);
  settings_->setToolTip(settingsLabel);
  sort_->setAccessibleValue(sortTitle(root_.sortMode()));
  sort_->setVisible(codes);
  // searchShown_ starts true, so building the bar on the codes section runs no fade.
  if (codes != searchShown_) {
    // The field fades with the section change; its place stays either way. A
    // fade still running is reversed from where it is.
    searchShown_ = codes;
    if (searchFade_) searchFade_->stop();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(search_->graphicsEffect());
    // With no effect installed the field is fully at the other end, so the fade starts from 0 when
    // showing and from 1 when hiding.
    const double from = effect ? effect->opacity() : (codes ? 0.0 : 1.0);
    if (!effect) {
      effect = new QGraphicsOpacityEffect(search_);
      search_->setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    // Shown before fading in so the fade is visible; hiding waits for the fade-out to end.
    if (codes) search_->show();
    // The callback holds only a QPointer, so a field destroyed mid-fade is skipped.
    QPointer<SearchField> field(search_);
    searchFade_ = Motion::shared().animate(search_, Motion::section, from, codes ? 1.0 : 0.0,
                             [field, codes](double t) {
                               if (!field) return;
                               auto* fade = qobject_cast<QGraphicsOpacityEffect*>(field->graphicsEffect());
                               if (fade) fade->setOpacity(std::clamp(t, 0.0, 1.0));
                               // At the end the opacity effect is removed and deleted by the
                               // widget, and the field keeps its place while hidden.
                               const bool done = codes ? t >= 1.0 : t <= 0.0;
                               if (!done) return;
                               field->setGraphicsEffect(nullptr);
                               field->setVisible(codes);
                             });
  }
  // Repaints so the colour callbacks pick up the new section and sort mode.
  sort_->update();
  settings_->update();
}

void TopBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

void TopBar::layoutChildren() {
  const Geometry g = geometry(width());
  // Centres the buttons vertically: (52 − 28) / 2 = 12.
  const int y = (height() - CircleButton::kSize) / 2;
  const auto at = [](double x) { return int(std::lround(x)); };
  add_->move(at(g.add), y);
  // The width is taken between the rounded ends, so the field meets its neighbours without a pixel
  // of drift.
  search_->setGeometry(at(g.searchX), (height() - 28) / 2, at(g.searchX + g.searchWidth) - at(g.searchX), 28);
  sort_->move(at(g.sort), y);
  settings_->move(at(g.settings), y);
}

void TopBar::openSortMenu() {
  // The panel is anchored on the sort button and deletes itself when closed.
  auto* menu = new PopupPanel(sort_, kSortMenuWidth);
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->setObjectName(QStringLiteral("pelmora-sort-menu"));
  menu->panel()->setFixedWidth(kSortMenuWidth);
  QVBoxLayout* rows = menu->rows();
  rows->setContentsMargins(11, 11, 11, 11);
  rows->setSpacing(3);

  auto* heading = new QLabel(L10n::tr("SORTEREN OP"), menu->panel());
  QFont font = Style::micro();
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  heading->setFont(font);
  heading->setTextFormat(Qt::PlainText);
  heading->setContentsMargins(9, 0, 9, 5);
  QPalette palette = heading->palette();
  palette.setColor(QPalette::WindowText, Theme::colorsFor(sort_).muted);
  heading->setPalette(palette);
  rows->addWidget(heading);

  // Rows are rebuilt at each opening, so the checkmark marks the mode current at that moment.
  const AccountSortMode current = root_.sortMode();
  for (AccountSortMode mode : AccountSortMode::allCases) {
    auto* row = new SortRow(mode, mode == current, menu->panel());
    rows->addWidget(row);
    // Picking a row sets the mode and closes the menu through the state.
    connect(row, &QAbstractButton::clicked, this, [this, mode] {
      root_.setSortMode(mode);
      root_.setShowingSortOptions(false);
    });
  }
  // Whenever the panel reports closed, the state is set to not showing, so the sort button's fill
  // and toggle stay in step.
  connect(menu, &PopupPanel::closed, this, [this] { root_.setShowingSortOptions(false); });
  menu_ = menu;
  menu->popUp();
}

// Presses the mover does not take go on to the default handling, as do the matching move and
// release below.
void TopBar::mousePressEvent(QMouseEvent* event) {
  if (!mover_.press(this, event)) QWidget::mousePressEvent(event);
}

void TopBar::mouseMoveEvent(QMouseEvent* event) {
  if (!mover_.move(this, event)) QWidget::mouseMoveEvent(event);
}

void TopBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!mover_.release(event)) QWidget::mouseReleaseEvent(event);
}

}  // namespace pelmora
