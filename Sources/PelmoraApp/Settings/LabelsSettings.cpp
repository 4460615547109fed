/*
 * Builds the labels section of the settings page: a header with a way back and a new-label action,
 * a text shown while there are no labels, and one row per model label. Each row shows a colour
 * dot, a name button with the number of accounts carrying the label, and an options button that
 * toggles an edit/delete menu. Rows never change the model themselves. They set the page's editor
 * request, with a fresh random id, or its delete candidate, and the page acts on that. The whole
 * list is rebuilt whenever the model's labels change.
 */
#include "PelmoraApp/Settings/LabelsSettings.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Settings/SettingsPage.h"

namespace pelmora {

namespace {

// The label's colour as a filled circle.
class ColorDot : public QWidget {
 public:
  ColorDot(LabelColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
    setFixedSize(LabelRow::kDotSize, LabelRow::kDotSize);
    // The colour is resolved against the theme at paint time, so the dot must repaint when the
    // theme's colours change.
    connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The same label colour can give a different fill for each colour scheme; it is looked up for
    // the widget's current scheme on every paint.
    painter.setBrush(color_.color(Theme::schemeFor(this)));
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  LabelColor color_;
};

// The name on the left and the number of accounts on the right; the whole
// rectangle takes the click.
class NameButton : public AppPlainButton {
 public:
  explicit NameButton(LabelRow* row) : AppPlainButton(row), row_(row) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  // Counted anew on every call, so it stays current without a cached value.
  QString countText() const { return L10n::tr("%lld", row_->assignmentCount()); }
  QString accessibleLabel() const override { return row_->label().name; }
  QString accessibleValue() const override { return countText(); }

  QSize sizeHint() const override {
    const QFontMetricsF name(Style::smallMono());
    const QFontMetricsF count(Style::micro());
    // Width is the name, a 12-pixel gap and the count, rounded up; for example 80.3 + 12 + 7.2 =
    // 99.5 gives 100. Height is the taller of the two fonts.
    return QSize(int(std::ceil(name.horizontalAdvance(row_->label().name) + 12 + count.horizontalAdvance(countText()))),
                 int(std::ceil(std::max(name.height(), count.height()))));
  }
  // A zero minimum width lets the row shrink and elide the name instead of forcing the column
  // wider.
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    if (isDown()) painter.setOpacity(0.6);
    const QFontMetricsF countMetrics(Style::micro());
    // The count gets its rounded-up width plus one pixel so it is never clipped, and the name gets
    // what is left after the gap, never below zero. For example, a width of 200 with a count
    // advance of 6.4 gives countWidth 8 and nameWidth 180.
    const double countWidth = std::ceil(countMetrics.horizontalAdvance(countText())) + 1;
    const double nameWidth = std::max(0.0, width() - countWidth - 12);
    painter.setFont(Style::smallMono());
    painter.setPen(c.text);
    painter.drawText(QRectF(0, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(Style::smallMono()).elidedText(row_->label().name, Qt::ElideRight, nameWidth));
    painter.setFont(Style::micro());
    painter.setPen(c.muted);
    painter.drawText(QRectF(width() - countWidth, 0, countWidth, height()),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, countText());
  }

 private:
  LabelRow* row_;
};

// The "…" that opens the row's options.
class OptionsButton : public AppPlainButton {
 public:
  explicit OptionsButton(LabelRow* row) : AppPlainButton(row), row_(row) {
    setFixedSize(LabelRow::kMenuSize, LabelRow::kMenuSize);
  }

  QString accessibleLabel() const override { return L10n::tr("label.options", row_->label().name); }
  // Tells assistive technology that this button opens a popup menu.
  void addAccessibleState(QAccessible::State& state) const override { state.hasPopup = true; }

 protected:
  void paintControl(QPainter& painter) override {
    Symbols::paint(painter, QRectF(rect()).center(), QStringLiteral("ellipsis"), 12, Symbols::Weight::regular,
                   colors().muted);
  }

 private:
  LabelRow* row_;
};

}  // namespace

LabelRow::LabelRow(SettingsPage& page, KeyLabel label, QWidget* parent)
    : QWidget(parent), page_(page), label_(std::move(label)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 12, 0, 12);
  row->setSpacing(12);
  row->addWidget(new ColorDot(label_.color, this), 0, Qt::AlignVCenter);
  edit_ = new NameButton(this);
  row->addWidget(edit_, 1);
  options_ = new OptionsButton(this);
  row->addWidget(options_, 0, Qt::AlignVCenter);
  menu_ = new CodeOptionsMenu(options_);

  // Each click makes a new random id, so this request can be told apart from an earlier one for
  // the same label. It carries the row's copy of the label as it was when the row was built.
  auto edit = [this] { page_.setEditor(SettingsPage::LabelEditorRequest{vostrand::UUID::random(), label_}); };
  connect(edit_, &QAbstractButton::clicked, this, edit);
  connect(options_, &QAbstractButton::clicked, this, [this] {
    // A second click on the options button closes the open menu instead of reopening it.
    if (menu_->isOpen()) {
      menu_->close();
    } else {
      openOptions();
    }
  });
  // Only the name button shows the count, so only it is repainted when assignments change; the
  // repaint recounts.
  connect(&page_.model(), &AppModel::labelAssignmentsChanged, edit_, qOverload<>(&QWidget::update));
}

long long LabelRow::assignmentCount() const {
  const auto& assignments = page_.model().labelAssignments();
  // Counts the assignment entries whose value is this label's id, a linear scan over all
  // assignments.
  return static_cast<long long>(std::count_if(assignments.begin(), assignments.end(),
                                              [this](const auto& entry) { return entry.second == label_.id; }));
}

void LabelRow::openOptions() {
  CodeMenuEntry editEntry =
      CodeMenuEntry::make(L10n::tr("Bewerk label"), QStringLiteral("pencil"), [this] {
        page_.setEditor(SettingsPage::LabelEditorRequest{vostrand::UUID::random(), label_});
      });
  CodeMenuEntry deleteEntry =
      CodeMenuEntry::make(L10n::tr("Verwijder label"), QStringLiteral("trash"), [this] {
        // This only marks the label for deletion; the confirmation dialog does the actual delete.
        page_.setDeleteCandidate(label_);
      });
  deleteEntry.destructive = true;
  menu_->open({editEntry, deleteEntry});
}

void LabelRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A one-pixel hairline along the bottom edge separates this row from the next.
  painter.fillRect(QRectF(0, height() - 1, width(), 1), Theme::colorsFor(this).hairline);
}

// ---------------------------------------------------------------------------

LabelsSettings::LabelsSettings(SettingsPage& page, QWidget* parent) : SettingsColumn(parent), page_(page) {
  addHeader(L10n::key("← Instellingen"), [&page] { page.navigate(SettingsPage::SettingsSection::overview); },
            L10n::key("Labels."), 29);

  auto* header = new QWidget(this);
  {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(SettingsBlocks::sectionHeading(L10n::key("LABELS"), header), 0, Qt::AlignVCenter);
    row->addStretch(1);
    newLabel_ = SettingsBlocks::action(
        L10n::key("Nieuw label ↗"), [&page] { page.setEditor(SettingsPage::LabelEditorRequest{}); }, header);
    row->addWidget(newLabel_, 0, Qt::AlignVCenter);
  }
  add(header);
  addSpacing(12);

  empty_ = new QWidget(this);
  {
    auto* box = new QVBoxLayout(empty_);
    box->setContentsMargins(0, 14, 0, 0);
    box->setSpacing(0);
    emptyText_ = new LiveText([] { return L10n::tr("Geef je sleutels een kleur en groep."); }, Style::smallMono(),
                              TextColor::muted, empty_);
    emptyText_->setWordWrap(true);
    box->addWidget(emptyText_);
    box->addSpacing(14);
    box->addWidget(SettingsBlocks::rule(empty_));
  }
  add(empty_);

  auto* list = new QWidget(this);
  list_ = new QVBoxLayout(list);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  add(list);

  // Any change to the model's labels rebuilds the whole list.
  connect(&page.model(), &AppModel::labelsChanged, this, &LabelsSettings::relist);
  relist();
}

QList<LabelRow*> LabelsSettings::rows() const {
  QList<LabelRow*> out;
  for (const auto& row : rows_) {
    // A row that is already destroyed leaves a null guarded pointer, which is skipped.
    if (row) out.append(row);
  }
  return out;
}

void LabelsSettings::relist() {
  // The old rows go later: a row's own menu may be what changed the labels.
  for (const auto& row : rows_) {
    if (!row) continue;
    list_->removeWidget(row);
    // Hidden at once, since deletion waits for the event loop.
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  const auto& labels = page_.model().labels();
  // The empty-state text is shown only when the model has no labels.
  empty_->setVisible(labels.empty());
  for (const KeyLabel& label : labels) {
    // Rows are parented to the list's widget, so they are laid out and destroyed with it.
    auto* row = new LabelRow(page_, label, list_->parentWidget());
    list_->addWidget(row);
    rows_.append(row);
  }
}

}  // namespace pelmora
