/*
 * Builds a code card's options menu from CodeMenuEntry values and shows it as PopupPanel lists.
 * build turns each entry into a Row or a Divider inside a new panel; open shows the top list under
 * the anchor; hovering or clicking a submenu row calls openSubmenu, which places a second panel
 * beside the first. Rows reach back into the menu as its friend to set hovered_, open submenus and
 * run choose. Both lists are held through QPointer and handed to deleteLater when their panel
 * reports closed; closing the top list also hides the submenu and emits closed.
 */
#include "PelmoraApp/Codes/CodeOptionsMenu.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Controls/AppActionMenu.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/LabelColor.h"

namespace pelmora {

namespace {

// Space between the symbol box and the title, and between the title and a submenu's chevron;
// sizeHint and paintControl both use it, so the measured and the painted widths agree.
constexpr double kSymbolGap = 8;

// A thin rule between groups of entries.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    // Seven points high with the one-point rule at y 3, leaving three points above and three below
    // it.
    setFixedHeight(7);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Inset by the row padding on both sides, so the rule starts and ends where the row contents
    // do.
    p.fillRect(QRectF(AppActionMenu::kRowPadding, 3, width() - 2 * AppActionMenu::kRowPadding, 1),
               Theme::colorsFor(this).hairline);
  }
};

}  // namespace

// A button for a command or submenu entry; it keeps its own copy of the entry, so its action lives
// as long as the row does.
class CodeOptionsMenu::Row : public AppPlainButton {
 public:
  Row(CodeOptionsMenu* menu, CodeMenuEntry entry, QWidget* parent)
      : AppPlainButton(parent), menu_(menu), entry_(std::move(entry)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    setEnabled(entry_.enabled);
    setAccessibleName(entry_.title);
    // A submenu row opens its children instead of running an action; a command row passes its
    // action to choose, which closes the lists before running it.
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (entry_.kind == CodeMenuEntry::submenu) {
        menu_->openSubmenu(this);
      } else {
        menu_->choose(entry_.action);
      }
    });
  }

  const CodeMenuEntry& entry() const { return entry_; }

  // Width is padding + symbol box + gap + title advance + padding; the symbol box is counted even
  // when the entry has no symbol, so every title starts at the same x. A submenu row adds a gap
  // and a second box for the chevron. Height is the font height, but never below kRowMinHeight.
  QSize sizeHint() const override {
    const QFontMetricsF metrics(Style::smallMono());
    double width = AppActionMenu::kRowPadding + symbolSide() + kSymbolGap + metrics.horizontalAdvance(entry_.title) +
                   AppActionMenu::kRowPadding;
    if (entry_.kind == CodeMenuEntry::submenu) width += kSymbolGap + symbolSide();
    return QSize(int(std::ceil(width)),
                 int(std::max(AppActionMenu::kRowMinHeight, std::ceil(metrics.height()))));
  }

  void addAccessibleState(QAccessible::State& state) const override {
    if (entry_.kind == CodeMenuEntry::submenu) state.hasPopup = true;
  }

 protected:
  // Hover alone opens a submenu (only for an enabled row); openSubmenu returns at once when that
  // row's submenu is already visible, so repeated enter events do not rebuild it.
  void enterEvent(QEnterEvent* event) override {
    menu_->hovered_ = this;
    if (entry_.kind == CodeMenuEntry::submenu && isEnabled()) menu_->openSubmenu(this);
    update();
    AppPlainButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    // Cleared only if this row is still the hovered one, because the next row's enter event may
    // already have replaced it.
    if (menu_->hovered_ == this) menu_->hovered_ = nullptr;
    update();
    AppPlainButton::leaveEvent(event);
  }

  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    // A submenu row keeps its highlight while its submenu is open, even once the pointer has moved
    // into the submenu.
    const bool open = entry_.kind == CodeMenuEntry::submenu && menu_->submenu_ && menu_->submenu_->isVisible();
    if (isEnabled() && (menu_->hovered_ == this || open)) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Theme::withOpacity(c.accent, AppActionMenu::kRowHoverOpacity));
      painter.drawRoundedRect(QRectF(rect()), AppActionMenu::kRowRadius, AppActionMenu::kRowRadius);
    }
    // A disabled row gets no highlight and is drawn at reduced opacity.
    if (!isEnabled()) painter.setOpacity(AppActionMenu::kDisabledOpacity);
    const QColor ink = entry_.destructive ? LabelColor::red().color(scheme()) : c.text;
    const double side = symbolSide();
    double x = AppActionMenu::kRowPadding;
    if (!entry_.symbol.isEmpty()) {
      Symbols::paint(painter, QPointF(x + side / 2, height() / 2.0), entry_.symbol, kSymbolSize,
                     Symbols::Weight::regular, ink);
    }
    // The title starts after the symbol box whether or not a symbol was painted, matching
    // sizeHint.
    x += side + kSymbolGap;
    double right = width() - AppActionMenu::kRowPadding;
    if (entry_.kind == CodeMenuEntry::submenu) {
      Symbols::paint(painter, QPointF(right - side / 2, height() / 2.0), QStringLiteral("chevron.right"), 10,
                     Symbols::Weight::medium, c.muted);
      right -= side + kSymbolGap;
    }
    painter.setFont(Style::smallMono());
    painter.setPen(ink);
    // Kept at zero or more, so a row narrower than its padding and symbols hands elidedText no
    // negative width.
    const double textWidth = std::max(0.0, right - x);
    const QString shown = QFontMetricsF(Style::smallMono()).elidedText(entry_.title, Qt::ElideRight, textWidth);
    painter.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shown);
  }

 private:
  static double symbolSide() { return Symbols::boxSide(kSymbolSize); }

  CodeOptionsMenu* menu_;
  CodeMenuEntry entry_;
};

CodeOptionsMenu::CodeOptionsMenu(QWidget* anchor) : QObject(anchor), anchor_(anchor) {}

// Each panel is disconnected from this menu before deletion, so the closed handler set up in build
// cannot run against a menu that is being destroyed.
CodeOptionsMenu::~CodeOptionsMenu() {
  for (PopupPanel* panel : {submenu_.data(), list_.data()}) {
    if (!panel) continue;
    panel->disconnect(this);
    delete panel;
  }
}

bool CodeOptionsMenu::isOpen() const { return list_ && list_->isVisible(); }

// qobject_cast leaves out the dividers, which are plain QWidgets, and layout items that hold no
// widget.
QList<AppPlainButton*> CodeOptionsMenu::rows(PopupPanel* list) {
  QList<AppPlainButton*> out;
  if (!list) return out;
  for (int i = 0; i < list->rows()->count(); ++i) {
    if (auto* row = qobject_cast<AppPlainButton*>(list->rows()->itemAt(i)->widget())) out.append(row);
  }
  return out;
}

// Every row and divider is parented to the panel's inner widget, so deleting the panel deletes
// them too.
PopupPanel* CodeOptionsMenu::build(QWidget* anchor, const std::vector<CodeMenuEntry>& entries, bool isSubmenu) {
  auto* panel = new PopupPanel(anchor, kMinimumWidth);
  for (const CodeMenuEntry& entry : entries) {
    if (entry.kind == CodeMenuEntry::divider) {
      panel->rows()->addWidget(new Divider(panel->panel()));
    } else {
      panel->rows()->addWidget(new Row(this, entry, panel->panel()));
    }
  }
  // A closing submenu clears submenu_ only if it is still the current one (a newer submenu may
  // already have replaced it) and repaints the top list so its row loses the open highlight. A
  // closing top list that has already been replaced is ignored; otherwise the submenu is hidden
  // and closed is emitted.
  connect(panel, &PopupPanel::closed, this, [this, panel, isSubmenu] {
    if (isSubmenu) {
      if (submenu_ == panel) submenu_ = nullptr;
      // deleteLater rather than delete, because the panel is the object emitting this signal.
      panel->deleteLater();
      if (list_) list_->update();
      return;
    }
    if (list_ != panel) return;
    list_ = nullptr;
    if (submenu_) submenu_->hide();
    panel->deleteLater();
    emit closed();
  });
  return panel;
}

// Any lists already open are hidden first; the new top list is then built under the anchor and
// popped up.
void CodeOptionsMenu::open(std::vector<CodeMenuEntry> entries) {
  close();
  entries_ = std::move(entries);
  list_ = build(anchor_, entries_, false);
  list_->popUp();
}

void CodeOptionsMenu::close() {
  if (submenu_) submenu_->hide();
  if (list_) list_->hide();
}

void CodeOptionsMenu::openSubmenu(Row* row) {
  // The pelmoraRow property records which row opened the submenu; the same row with its submenu
  // still visible changes nothing.
  if (submenu_ && submenu_->property("pelmoraRow").value<QObject*>() == row && submenu_->isVisible()) return;
  if (submenu_) submenu_->hide();
  PopupPanel* panel = build(row, row->entry().children, true);
  panel->setProperty("pelmoraRow", QVariant::fromValue<QObject*>(row));
  submenu_ = panel;
  // Beside the menu rather than below the row, inside the window (else the
  // screen): on the side with room for it, or with the more room, and cut to
  // that room.
  QRect area;
  // The screen's available area is the fallback; a host window, when there is one, replaces it as
  // the room the submenu must fit in.
  if (QScreen* screen = row->screen()) area = screen->availableGeometry();
  if (QWidget* window = panel->hostWindow()) area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
  const QRect menu(list_ ? list_->panel()->mapToGlobal(QPoint(0, 0)) : row->mapToGlobal(QPoint(0, 0)),
                   list_ ? list_->panel()->size() : row->size());
  // QRect::right() is left + width − 1, hence the +1 on both sides. With an area from x 0 to 999
  // and the menu's right edge at 599, roomRight is 1000 − 600 = 400.
  const int roomRight = area.right() + 1 - (menu.right() + 1);
  const int roomLeft = menu.left() - area.left();
  const int natural = std::max(panel->rows()->totalSizeHint().width(), kMinimumWidth);
  // The right side is chosen when the panel fits there, or when that side has at least as much
  // room as the left. With natural 200, roomRight 150 and roomLeft 300, it opens on the left.
  const bool right = roomRight >= natural || roomRight >= roomLeft;
  // The width limit is the room on the chosen side, but never below kMinimumWidth.
  if (area.isValid()) panel->setWidthLimit(std::max(right ? roomRight : roomLeft, kMinimumWidth));
  // The panel's size is read only after popUp, from the panel as it was shown.
  panel->popUp();
  const QMargins margins = panel->shadowMargins();
  const QSize size = panel->panel()->size();
  // It sits flush against the menu's edge, and its top is the row's top raised by
  // PopupPanel::kPadding.
  QPoint topLeft(right ? menu.right() + 1 : menu.left() - size.width(),
                 row->mapToGlobal(QPoint(0, -PopupPanel::kPadding)).y());
  if (area.isValid()) {
    // The upper bounds are held at or above the area's left and top, so std::clamp still gets lo ≤
    // hi when the panel is larger than the area; the panel then starts at the area's edge.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  }
  // The computed point is for the inner panel, so the shadow margins are subtracted to place the
  // outer widget.
  panel->move(topLeft - QPoint(margins.left(), margins.top()));
  if (list_) list_->update();
}

void CodeOptionsMenu::choose(const std::function<void()>& action) {
  // Copied first: closing the lists deletes the row that holds it.
  const std::function<void()> run = action;
  close();
  if (run) run();
}

}  // namespace pelmora
