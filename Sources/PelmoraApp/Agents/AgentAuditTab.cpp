/*
 * Builds the audit tab of an agent's page: a filter select, one row per listed event, a note for
 * an empty list and the link that clears the log. refresh asks AuditPresentation which events to
 * list, keeps every row whose event is still listed, retires the rest, and re-lays out the rows
 * only when their order changed. Hover and selection are held by AgentPage, not here. A row's
 * enter and leave events and its info button write them. The page's change signals then drive
 * syncHover, which lights the info buttons, and syncPopover, which opens or replaces the one
 * detail pop-over for the selected event.
 */
#include "PelmoraApp/Agents/AgentAuditTab.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AuditEventCard.h"
#include "PelmoraApp/Agents/AuditPresentation.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

using vostrand::AuditEvent;
using vostrand::UUID;

namespace {

// Fixed width of the filter select in the header, in pixels.
constexpr int kFilterWidth = 105;

// Linear search of the log by event id. It returns a pointer into `log`, which holds only while
// that vector is unchanged, or null when no event has this id.
const AuditEvent* findEvent(const std::vector<AuditEvent>& log, const UUID& id) {
  for (const auto& event : log) {
    if (event.id == id) return &event;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// AuditInfoButton

AuditInfoButton::AuditInfoButton(QWidget* parent) : AppPlainButton(parent) {
  // Fixed in both directions, so the button keeps its kSize square hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The one localized help text serves as both tool tip and accessible name, because the button
  // shows only a symbol.
  const QString help = L10n::tr("audit.details.help");
  setToolTip(help);
  setAccessibleName(help);
}

void AuditInfoButton::setHighlighted(bool highlighted) {
  // Repaints only on a real change, since syncHover calls this for every row on each hover change.
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  update();
}

void AuditInfoButton::paintControl(QPainter& painter) {
  // Idle, the symbol is drawn at kIdleOpacity (0.38); while its row is hovered, it is drawn at
  // full opacity.
  painter.setOpacity(highlighted_ ? 1.0 : kIdleOpacity);
  Symbols::paint(painter, QRectF(rect()).center(), QStringLiteral("info.circle"), 12, Symbols::Weight::regular,
                 colors().muted);
}

// ---------------------------------------------------------------------------
// AuditRow

AuditRow::AuditRow(AgentPage& page, const AuditEvent& event, QString time, QWidget* parent)
    : QWidget(parent),
      page_(page),
      eventID_(event.id),
      time_(std::move(time)),
      label_(L10n::tr(QString::fromUtf8(AuditPresentation::eventDescription(event)))) {
  // Fixed height taken from sizeHint; the width follows the list.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Both texts are painted rather than held in child widgets, so the accessible name carries the
  // time and the label together.
  setAccessibleName(time_ + QLatin1Char(' ') + label_);
  info_ = new AuditInfoButton(this);
  // The id is copied so the click selects this event; the page's selection change then reaches
  // AgentAuditTab::syncPopover.
  const UUID id = event.id;
  connect(info_, &QAbstractButton::clicked, this, [this, id] { page_.setSelectedAuditEventID(id); });
}

QSize AuditRow::sizeHint() const {
  const QFontMetricsF metrics(Style::micro());
  // The content height is the taller of one line of micro text and the button. The width adds
  // time, gap, label, gap, minimum space and button: a time 30 wide and a label 100 wide give
  // 30+8+100+8+4+22 = 172.
  const double content = std::max(metrics.height(), AuditInfoButton::kSize);
  const double width = metrics.horizontalAdvance(time_) + kSpacing + metrics.horizontalAdvance(label_) + kSpacing +
                       kMinimumSpace + AuditInfoButton::kSize;
  // Both are rounded up, and the height gains kPadding above and below, 12 pixels in all.
  return QSize(int(std::ceil(width)), int(std::ceil(content)) + 2 * kPadding);
}

// The row may shrink to the button's width; paintEvent then elides the label down to nothing.
QSize AuditRow::minimumSizeHint() const { return QSize(int(AuditInfoButton::kSize), sizeHint().height()); }

void AuditRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int side = int(AuditInfoButton::kSize);
  // The button sits at the right edge, centred vertically: a 34-pixel row puts it at y = 6.
  info_->setGeometry(width() - side, (height() - side) / 2, side, side);
}

void AuditRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Hover is kept on the page so syncHover can light the matching info button.
  page_.setHoveredAuditEventID(eventID_);
}

void AuditRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Clears the hover only while it still names this row, so a hover already set for another row is
  // left alone.
  if (page_.hoveredAuditEventID() == eventID_) page_.setHoveredAuditEventID(std::nullopt);
}

void AuditRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const ThemeColors c = Theme::colorsFor(this);
  const QFont& font = Style::micro();
  const QFontMetricsF metrics(font);
  p.setFont(font);
  const double timeWidth = metrics.horizontalAdvance(time_);
  const QRectF line(0, kPadding, width(), height() - 2 * kPadding);
  p.setPen(c.muted);
  p.drawText(QRectF(line.left(), line.top(), timeWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter, time_);
  // The label on one line, cut short before the button's space.
  const double labelLeft = timeWidth + kSpacing;
  // Space left after the time, gap, minimum space and button, clamped at zero for very narrow
  // rows.
  const double labelWidth = std::max(0.0, width() - labelLeft - kSpacing - kMinimumSpace - AuditInfoButton::kSize);
  p.setPen(c.text);
  p.drawText(QRectF(labelLeft, line.top(), labelWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
             metrics.elidedText(label_, Qt::ElideRight, labelWidth));
  // A one-pixel hairline along the bottom separates each row from the next.
  p.fillRect(QRect(0, height() - 1, width(), 1), c.hairline);
}

// ---------------------------------------------------------------------------
// AgentAuditTab

AgentAuditTab::AgentAuditTab(AgentPage& page, const UUID& agentID, QWidget* parent)
    : QWidget(parent), page_(page), agentID_(agentID) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(AgentParts::sectionTitle(QString::fromUtf8(L10n::key("RECENTE ACTIVITEIT")), this), 0,
                    Qt::AlignVCenter);
  header->addStretch(1);
  QList<AppSelectOption> options;
  // Each filter is offered with the same text as value and as label.
  for (const QString& filter : AuditPresentation::filters()) options.append(AppSelectOption{filter, filter, true});
  // The select reads and writes the filter through the page, which holds the one value;
  // auditFilterChanged brings any change back here.
  Binding<QVariant> filter{[this] { return QVariant(page_.auditFilter()); },
                           [this](const QVariant& value) { page_.setAuditFilter(value.toString()); }};
  filter_ = new AppSelect(std::move(filter), QString::fromUtf8(L10n::key("Filter")), std::move(options), false, this);
  filter_->setFixedWidth(kFilterWidth);
  header->addWidget(filter_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // refresh hides this note whenever at least one event is listed.
  emptyBox_ = AgentParts::padded(
      new WrappedText(L10n::tr("Nog geen activiteit voor deze agent."), Style::smallMono(), TextColor::muted, this),
      20, 20, this);
  column->addWidget(emptyBox_);
  rowsBox_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  column->addWidget(rowsBox_);
  column->addSpacing(22);
  column->addWidget(
      new WrappedText(L10n::tr("Audit wordt voor iedere agent vastgelegd."), Style::micro(), TextColor::muted, this));
  // The link clears nothing itself; it only asks the page to show its confirmation.
  clear_ = AgentParts::actionLink(QString::fromUtf8(L10n::key("Wis alle auditregels ↗")),
                                  [this] { page_.setConfirmClear(true); }, this);
  clearBox_ = AgentParts::padded(clear_, 20, 0, this);
  column->addWidget(clearBox_);

  // The select reads its value through its binding, so it is repainted here; refresh then rebuilds
  // the list for the new filter.
  connect(&page_, &AgentPage::auditFilterChanged, this, [this] {
    filter_->update();
    refresh();
  });
  connect(&page_, &AgentPage::hoveredAuditEventChanged, this, &AgentAuditTab::syncHover);
  connect(&page_, &AgentPage::selectedAuditEventChanged, this, &AgentAuditTab::syncPopover);
}

// Disconnecting first keeps any signal the pop-over sends while it is deleted, such as closed,
// from running this tab's lambda during destruction.
AgentAuditTab::~AgentAuditTab() {
  if (popover_) {
    popover_->disconnect(this);
    delete popover_.data();
  }
}

AuditEventPopover* AgentAuditTab::popover() const { return popover_; }

// isHidden rather than isVisible, so the answer holds even while the tab itself is not shown.
bool AgentAuditTab::showsEmptyText() const { return !emptyBox_->isHidden(); }
bool AgentAuditTab::showsClearLink() const { return !clearBox_->isHidden(); }

AuditRow* AgentAuditTab::row(const UUID& eventID) const {
  const auto found = rows_.find(eventID);
  return found == rows_.end() ? nullptr : found->second;
}

void AgentAuditTab::refresh() {
  const auto& log = page_.model().auditEvents();
  // The events of this agent that pass the filter, in list order, as pointers into the model's
  // log.
  const auto listed = AuditPresentation::listed(log, agentID_, page_.auditFilter());

  // An event never changes: its row is kept for as long as it is listed.
  std::vector<AuditRow*> order;
  order.reserve(listed.size());
  // kept becomes the new rows_; whatever remains in rows_ after the loop belongs to events no
  // longer listed.
  std::map<UUID, AuditRow*> kept;
  // The time formatter is built lazily, only when a new row is needed, so a refresh that reuses
  // every row never makes one.
  std::optional<L10n::TimeOfDay> timeOfDay;
  for (const AuditEvent* event : listed) {
    auto found = rows_.find(event->id);
    AuditRow* row = nullptr;
    if (found != rows_.end()) {
      row = found->second;
      // Erasing the reused entry leaves only stale rows in rows_ for retirement below.
      rows_.erase(found);
    } else {
      if (!timeOfDay) timeOfDay.emplace();
      row = new AuditRow(page_, *event, (*timeOfDay)(event->timestamp), rowsBox_);
      // Without this, a new row under a pointer already hovering its event would start faint until
      // the next hover change.
      row->infoButton()->setHighlighted(page_.hoveredAuditEventID() == event->id);
    }
    kept.emplace(event->id, row);
    order.push_back(row);
  }
  // Rows of events no longer listed are handed to AgentParts::retire.
  for (auto& [id, row] : rows_) AgentParts::retire(row);
  rows_ = std::move(kept);
  // The layout is rearranged only when the sequence of rows changed; a refresh that adds and drops
  // nothing leaves it alone.
  if (order != order_) {
    order_ = std::move(order);
    AgentParts::arrange(rowsLayout_, std::vector<QWidget*>(order_.begin(), order_.end()));
  }

  // The empty note depends on what passes this agent's filter, while the clear link depends on the
  // whole log.
  emptyBox_->setHidden(!listed.empty());
  clearBox_->setHidden(log.empty());

  // The pop-over stays, refreshed with the current accounts, only while its event is in the log
  // and still has a row. Otherwise the selection is cleared, and the page's change signal lets
  // syncPopover close it.
  if (popover_) {
    if (const AuditEvent* event = findEvent(log, popover_->eventID()); event && row(event->id)) {
      popover_->refresh(*event, page_.model().accounts());
    } else {
      // Its row is gone (cleared, filtered out, or past the newest 50): the pop-over goes with it.
      page_.setSelectedAuditEventID(std::nullopt);
    }
  }
}

void AgentAuditTab::syncHover() {
  const auto& hovered = page_.hoveredAuditEventID();
  // Each button is lit exactly when its id equals the hovered id; with no hover, all go faint.
  for (const auto& [id, row] : rows_) row->infoButton()->setHighlighted(hovered == id);
}

void AgentAuditTab::syncPopover() {
  const auto& selected = page_.selectedAuditEventID();
  // An open pop-over for another event, or with nothing selected, is dropped. popover_ is cleared
  // first, and deleteLater is used because this may run from within the pop-over's own closed
  // signal.
  if (popover_ && (!selected || popover_->eventID() != *selected)) {
    // Replaced or closed from here: the selection already says so.
    AuditEventPopover* old = popover_;
    popover_ = nullptr;
    old->disconnect(this);
    old->hide();
    old->deleteLater();
  }
  // Nothing selected, or the selected event's pop-over already open: nothing more to do.
  if (!selected || popover_) return;
  AuditRow* anchor = row(*selected);
  const AuditEvent* event = findEvent(page_.model().auditEvents(), *selected);
  // With no row or no event for the selection, no pop-over opens and the selection is left as it
  // is.
  if (!anchor || !event) return;
  auto* popover = new AuditEventPopover(*event, page_.model().accounts(), anchor->infoButton());
  const UUID id = *selected;
  // Closing clears the selection, unless it has meanwhile moved to another event.
  connect(popover, &AuditEventPopover::closed, this, [this, id] {
    if (page_.selectedAuditEventID() == id) page_.setSelectedAuditEventID(std::nullopt);
  });
  popover_ = popover;
  popover->popUp();
}

}  // namespace pelmora
