/*
 * Implements the drop-down: a Field button the owner positions, and a PopupPanel of Row buttons
 * that is built on each open and deleted on each close. The Field either fills the widget or sits
 * at a fixed width at its right edge after a painted caption. The Field toggles setExpanded(); a
 * Row click calls choose(), which writes through the binding, repaints the field and rows, and
 * closes the list. Selection lives only in the binding and is read at every paint. The row under
 * the pointer is recorded as a value on the owner, so each Row decides its hover look by comparing
 * values, not by tracking hover itself.
 */
#include "PelmoraApp/Controls/AppSelect.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Controls/PopupListRow.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {

// Shown when the selection equals no option's value.
const QString kNoSelection = QStringLiteral("\u2014");

QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

QString AppSelectOption::displayTitle() const { return localized ? L10n::tr(title) : title; }

// The closed control: the current title and the chevron in a rounded field.
class AppSelect::Field : public AppPlainButton {
 public:
  explicit Field(AppSelect* owner) : AppPlainButton(owner), owner_(owner) {
    // The connection's context is the owner, so the lambda runs only while the owner exists.
    connect(this, &QAbstractButton::clicked, owner, [owner] { owner->setExpanded(!owner->isExpanded()); });
  }

  QString accessibleLabel() const override { return L10n::tr(owner_->title()); }
  QString accessibleValue() const override { return owner_->selectedTitle(); }
  void addAccessibleState(QAccessible::State& state) const override {
    state.hasPopup = true;
    state.expanded = owner_->isExpanded();
    state.collapsed = !owner_->isExpanded();
  }

  // The content's own width: padding, title, the spaces and the chevron.
  double naturalWidth() const {
    // Measured in the same font and with the same title as paintControl, so the hint matches what
    // is drawn. A 60-pixel title gives 10 + 60 + 9 + 9 + the chevron's box + 10.
    const double title = QFontMetricsF(Style::smallMono()).horizontalAdvance(owner_->selectedTitle());
    return kHorizontalPadding + title + kContentSpacing + kContentSpacing + Symbols::boxSide(kChevronSize) +
           kHorizontalPadding;
  }

 protected:
  // Clicks outside the rounded corners miss, and the base class draws the focus ring along this
  // curve.
  QPainterPath hitShape() const override { return roundedPath(QRectF(rect()), kFieldRadius); }

  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    // Only the field is dimmed; AppSelect::paintEvent draws the caption at full opacity.
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    const QRectF shape(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(c.hairline, kFieldFillOpacity));
    painter.drawRoundedRect(shape, kFieldRadius, kFieldRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(c.hairline, 1));
    painter.drawRoundedRect(shape, kFieldRadius, kFieldRadius);

    const double chevron = Symbols::boxSide(kChevronSize);
    const double textLeft = kHorizontalPadding;
    // The text gets the width left after both paddings, the chevron's box and one spacing.
    const double textWidth = std::max(0.0, width() - 2 * kHorizontalPadding - chevron - kContentSpacing);
    painter.setFont(Style::smallMono());
    painter.setPen(c.text);
    const QString shown =
        QFontMetricsF(Style::smallMono()).elidedText(owner_->selectedTitle(), Qt::ElideRight, textWidth);
    painter.drawText(QRectF(textLeft, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shown);
    // The chevron's centre sits half a box in from the right padding, vertically centred.
    Symbols::paint(painter, QPointF(width() - kHorizontalPadding - chevron / 2, height() / 2.0),
                   QStringLiteral("chevron.up.chevron.down"), kChevronSize, Symbols::Weight::medium, c.muted);
  }

 private:
  AppSelect* owner_;
};

// One row of the list.
class AppSelect::Row : public PopupListRow {
 public:
  Row(AppSelect* owner, AppSelectOption option, QWidget* parent)
      : PopupListRow(parent), owner_(owner), option_(std::move(option)) {
    connect(this, &QAbstractButton::clicked, owner, [owner, value = option_.value] { owner->choose(value); });
  }

  bool isSelected() const { return option_.value == owner_->selection(); }
  // Hover is one value on the owner, so at most one row, the one whose value matches, is
  // highlighted at a time.
  bool isHovered() const { return owner_->hoveredOption() && *owner_->hoveredOption() == option_.value; }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(Style::smallMono());
    double width = kHorizontalPadding + metrics.horizontalAdvance(option_.displayTitle()) + kContentSpacing +
                   kRowMinSpace + kHorizontalPadding;
    // Only the selected row reserves room for the check mark.
    if (isSelected()) width += kContentSpacing + Symbols::boxSide(kCheckSize);
    const double height = std::max(kRowMinHeight, std::ceil(metrics.height()));
    return QSize(int(std::ceil(width)), int(height));
  }

  QString accessibleLabel() const override { return option_.displayTitle(); }
  void addAccessibleState(QAccessible::State& state) const override {
    state.selectable = true;
    state.selected = isSelected();
  }

 protected:
  // Stores the hover on the owner, which then repaints every row; leaving clears it for all rows.
  void pointerOnRow(bool on) override { owner_->setHovered(on ? std::optional(option_.value) : std::nullopt); }

  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    const bool selected = isSelected();
    if (isHovered()) paintHover(painter, c, kRowHoverOpacity, kRowRadius);
    const double check = Symbols::boxSide(kCheckSize);
    // Reserves the same room as sizeHint: the check only on the selected row, plus the minimum
    // free space.
    const double textWidth = std::max(0.0, width() - 2 * kHorizontalPadding -
                                               (selected ? kContentSpacing + check : 0) - kContentSpacing - kRowMinSpace);
    painter.setFont(Style::smallMono());
    painter.setPen(selected ? c.accent : c.text);
    const QString shown =
        QFontMetricsF(Style::smallMono()).elidedText(option_.displayTitle(), Qt::ElideRight, textWidth);
    painter.drawText(QRectF(kHorizontalPadding, 0, textWidth, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (selected) {
      Symbols::paint(painter, QPointF(width() - kHorizontalPadding - check / 2, height() / 2.0),
                     QStringLiteral("checkmark"), kCheckSize, Symbols::Weight::medium, c.accent);
    }
  }

 private:
  AppSelect* owner_;
  AppSelectOption option_;
};

AppSelect::AppSelect(Binding<QVariant> selection, const QString& title, QList<AppSelectOption> options,
                     bool showsLabel, QWidget* parent)
    : QWidget(parent),
      selection_(std::move(selection)),
      title_(title),
      options_(std::move(options)),
      showsLabel_(showsLabel),
      field_(new Field(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Tab focus on the select goes to the field, which draws the ring and opens the list.
  setFocusProxy(field_);
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
  layoutField();
}

AppSelect::~AppSelect() {
  // The open panel is deleted here. It is disconnected from this object first, so a closed signal
  // it emits while going away does not reach setExpanded() on an object being destroyed.
  if (list_) {
    list_->disconnect(this);
    delete list_;
  }
}

void AppSelect::setOptions(QList<AppSelectOption> options) {
  // An open list keeps the rows it was built with; the new options appear once the list is opened
  // again.
  options_ = std::move(options);
  updateGeometry();
  update();
  field_->update();
}

AppPlainButton* AppSelect::field() const { return field_; }

QString AppSelect::selectedTitle() const {
  const QVariant current = selection();
  for (const AppSelectOption& option : options_) {
    if (option.value == current) return option.displayTitle();
  }
  return kNoSelection;
}

QString AppSelect::captionText() const { return L10n::tr(title_); }

QSize AppSelect::sizeHint() const {
  if (showsLabel_) {
    const double caption = QFontMetricsF(Style::smallMono()).horizontalAdvance(captionText());
    // With the caption: caption + 10 + 8 + 10 + 190. An 80-pixel caption gives 298.
    return QSize(int(std::ceil(caption + kCaptionSpacing + kCaptionMinSpace + kCaptionSpacing + kFieldFixedWidth)),
                 int(kFieldMinHeight));
  }
  // Without the caption the hint follows the current title, so it depends on the selection.
  return QSize(int(std::ceil(field_->naturalWidth())), int(kFieldMinHeight));
}

QSize AppSelect::minimumSizeHint() const {
  // Labelled, the minimum is the fixed field alone; the caption may then elide to nothing.
  if (showsLabel_) return QSize(int(kFieldFixedWidth), int(kFieldMinHeight));
  return QSize(0, int(kFieldMinHeight));
}

void AppSelect::layoutField() {
  if (showsLabel_) {
    const int fieldWidth = int(kFieldFixedWidth);
    // The field is pinned to the right edge; the caption takes whatever lies to its left.
    field_->setGeometry(std::max(0, width() - fieldWidth), 0, fieldWidth, height());
  } else {
    field_->setGeometry(rect());
  }
}

void AppSelect::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutField();
}

void AppSelect::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Disabling closes an open list; enabling again does not reopen it.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) setExpanded(false);
}

void AppSelect::paintEvent(QPaintEvent*) {
  if (!showsLabel_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(Style::smallMono());
  painter.setPen(Theme::colorsFor(this).text);
  // The caption gets the room left of the field minus the spacing: a field at x 150 leaves 150 −
  // 28 = 122.
  const double available = std::max(0.0, field_->x() - kCaptionSpacing - kCaptionMinSpace - kCaptionSpacing);
  const QString shown = QFontMetricsF(Style::smallMono()).elidedText(captionText(), Qt::ElideRight, available);
  painter.drawText(QRectF(0, 0, available, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

PopupPanel* AppSelect::list() const { return list_; }

void AppSelect::setExpanded(bool expanded) {
  // A disabled select can still close but never opens.
  if (expanded && !isEnabled()) return;
  // Repeated calls do nothing, so expandedChanged is emitted only on a real change.
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (expanded_) {
    // Rows are built from the options as they are at this moment; nothing changes them while the
    // list is open.
    auto* list = new PopupPanel(field_, int(kListMinWidth));
    for (const AppSelectOption& option : options_) list->rows()->addWidget(new Row(this, option, list->panel()));
    // Closed by the platform (a click outside, Escape): the list is no longer shown.
    connect(list, &PopupPanel::closed, this, [this, list] {
      // Compared with list_, so a closed signal from a panel that is no longer the current one
      // does nothing.
      if (list_ == list) setExpanded(false);
    });
    list_ = list;
    list->popUp();
  } else if (list_) {
    PopupPanel* list = list_;
    // list_ is cleared before hide(), so a closed signal emitted by hide() fails the check above
    // instead of re-entering here.
    list_ = nullptr;
    list->hide();
    // Deferred deletion, because closing can run inside a row's click, and that row's panel must
    // outlive the signal.
    list->deleteLater();
  }
  field_->update();
  emit expandedChanged(expanded_);
}

void AppSelect::choose(const QVariant& value) {
  // Without a setter nothing is written, but the list still closes.
  if (selection_.set) selection_.set(value);
  field_->update();
  if (list_) {
    // Rows read the selection when they paint, so each one is repainted to move the accent and the
    // check mark.
    for (QWidget* row : list_->panel()->findChildren<QWidget*>()) row->update();
  }
  // The binding is written before closing, so the field repaints with the new title.
  setExpanded(false);
}

void AppSelect::setHovered(std::optional<QVariant> value) {
  // The value is kept even after the list closes, as hoveredOption() promises.
  hovered_ = std::move(value);
  if (list_) {
    for (QWidget* row : list_->panel()->findChildren<QWidget*>()) row->update();
  }
}

}  // namespace pelmora
