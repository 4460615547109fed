/*
 * Builds the action menu's circular trigger and its pop-up list of commands. A click on the
 * trigger toggles setExpanded, which either creates a new PopupPanel with one Row per current
 * option or hides the current panel and deletes it later. Rows read their title from the owner by
 * index, so they always show the live option list. They report the pointer to the owner, which
 * keeps the hovered title and repaints every row. Choosing a row closes the list before its action
 * runs.
 */
#include "PelmoraApp/Controls/AppActionMenu.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Controls/PopupListRow.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

class AppActionMenu::Row : public PopupListRow {
 public:
  Row(AppActionMenu* owner, int index, QWidget* parent) : PopupListRow(parent), owner_(owner), index_(index) {
    // The owner is the connection's context, so the click goes through choose, which checks the
    // index against the current options.
    connect(this, &QAbstractButton::clicked, owner, [owner, index] { owner->choose(index); });
  }

  QString optionTitle() const { return owner_->options().value(index_).title; }
  QString shownTitle() const { return L10n::tr(optionTitle()); }
  // Hover is matched by title, not index, so two options with the same title would both be
  // highlighted.
  bool isHovered() const { return owner_->hoveredOption() && *owner_->hoveredOption() == optionTitle(); }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(Style::smallMono());
    const double width = kRowPadding + metrics.horizontalAdvance(shownTitle()) + kRowPadding;
    // Width is the elision-free text width plus padding on both sides. Height is at least 30
    // points, or the font height when that is taller.
    return QSize(int(std::ceil(width)), int(std::max(kRowMinHeight, std::ceil(metrics.height()))));
  }

  QString accessibleLabel() const override { return shownTitle(); }

 protected:
  void pointerOnRow(bool on) override { owner_->setHovered(on ? std::optional(optionTitle()) : std::nullopt); }

  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    if (isHovered()) paintHover(painter, c, kRowHoverOpacity, kRowRadius);
    painter.setFont(Style::smallMono());
    painter.setPen(c.text);
    // Clamped at zero, so a row narrower than twice the padding gets an empty text area rather
    // than a negative one.
    const double textWidth = std::max(0.0, width() - 2 * kRowPadding);
    const QString shown = QFontMetricsF(Style::smallMono()).elidedText(shownTitle(), Qt::ElideRight, textWidth);
    painter.drawText(QRectF(kRowPadding, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shown);
  }

 private:
  AppActionMenu* owner_;
  int index_;
};

AppActionMenu::AppActionMenu(const QString& title, const QString& symbol, QList<AppActionOption> options,
                             QWidget* parent)
    : AppPlainButton(parent), title_(title), symbol_(symbol), options_(std::move(options)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
}

AppActionMenu::~AppActionMenu() {
  if (list_) {
    // Cuts the list's connections to this menu first, so nothing the list emits while it is
    // deleted can reach this menu during destruction.
    list_->disconnect(this);
    delete list_;
  }
}

void AppActionMenu::setOptions(QList<AppActionOption> options) {
  const bool wasOpen = expanded_;
  // Rows are made once per expansion, so an open list is closed and reopened to rebuild its rows
  // for the new options.
  if (wasOpen) setExpanded(false);
  options_ = std::move(options);
  if (wasOpen) setExpanded(true);
}

QString AppActionMenu::accessibleLabel() const { return L10n::tr(title_); }

void AppActionMenu::addAccessibleState(QAccessible::State& state) const {
  state.hasPopup = true;
  state.expanded = expanded_;
  state.collapsed = !expanded_;
}

QRectF AppActionMenu::triggerRect() const {
  return QRectF((width() - kTriggerSize) / 2, (height() - kTriggerSize) / 2, kTriggerSize, kTriggerSize);
}

QPainterPath AppActionMenu::hitShape() const {
  QPainterPath path;
  path.addEllipse(triggerRect());
  return path;
}

void AppActionMenu::paintControl(QPainter& painter) {
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  Symbols::paint(painter, triggerRect().center(), symbol_, kSymbolSize, Symbols::Weight::regular, colors().muted);
}

void AppActionMenu::changeEvent(QEvent* event) {
  AppPlainButton::changeEvent(event);
  // Disabling the trigger also closes a list that is already open.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) setExpanded(false);
}

PopupPanel* AppActionMenu::list() const { return list_; }

void AppActionMenu::setExpanded(bool expanded) {
  // Only opening is refused while disabled; closing is always allowed.
  if (expanded && !isEnabled()) return;
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (expanded_) {
    auto* list = new PopupPanel(this, int(kListMinWidth));
    for (int i = 0; i < options_.size(); ++i) list->rows()->addWidget(new Row(this, i, list->panel()));
    connect(list, &PopupPanel::closed, this, [this, list] {
      // A panel's closed signal acts only while that panel is still the current list. An old panel
      // closing late therefore cannot shut a newer one.
      if (list_ == list) setExpanded(false);
    });
    list_ = list;
    list->popUp();
  } else if (list_) {
    PopupPanel* list = list_;
    // list_ is cleared before hide(), so a closed signal raised by hiding finds a different
    // current list and is ignored. The deletion is deferred because this can run inside the
    // panel's own signal handling.
    list_ = nullptr;
    list->hide();
    list->deleteLater();
  }
  update();
  emit expandedChanged(expanded_);
}

void AppActionMenu::choose(int index) {
  if (index < 0 || index >= options_.size()) return;
  // Copied first: the action may replace the options.
  const std::function<void()> action = options_[index].action;
  setExpanded(false);
  if (action) action();
}

void AppActionMenu::setHovered(std::optional<QString> title) {
  hovered_ = std::move(title);
  if (list_) {
    // Every row is repainted, because both the row that lost the hover and the one that gained it
    // must change.
    for (QWidget* row : list_->panel()->findChildren<QWidget*>()) row->update();
  }
}

}  // namespace pelmora
