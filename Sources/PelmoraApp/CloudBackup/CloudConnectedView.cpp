/*
 * Builds the cloud page's view for a connected database, together with the clickable rows of its
 * backup list. The constructor lays out, from top to bottom, a status row, the auto-backup toggle,
 * the action row, the backups heading and list, the recovery-key block and the connection row. It
 * then wires the model's cloud signals to two handlers. `refresh` re-reads the status, busy and
 * recovery-key state, and `rebuildRows` recreates one CloudBackupRow per backup, whose click sets
 * the page's restore candidate. All state is read from the AppModel reached through the page; each
 * row holds its own RemoteBackup.
 */
#include "PelmoraApp/CloudBackup/CloudConnectedView.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

namespace {

// The status dot: accent while the connection answered last time, muted otherwise.
class StatusDot : public QWidget {
 public:
  // Always 6 by 6. `healthy` starts false, so the dot is muted until the constructor's first
  // `refresh` sets it.
  explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
  bool healthy = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const ThemeColors c = Theme::colorsFor(this);
    painter.setBrush(healthy ? c.accent : c.muted);
    // The ellipse fills the whole widget, so its diameter is the fixed 6.
    painter.drawEllipse(QRectF(rect()));
  }
};

// A horizontal layout with no margins, used by every row of the view; the spacing defaults to 0.
QHBoxLayout* rowLayout(QWidget* widget, int spacing = 0) {
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

// ---------------------------------------------------------------------------
// CloudBackupRow

CloudBackupRow::CloudBackupRow(const RemoteBackup& backup, QWidget* parent) : AppPlainButton(parent), backup_(backup) {
  // Takes all the width it is given; its height is the fixed value from sizeHint.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A language change alters the width of both the date and the restore text, so the size hint
  // must be recomputed, not only repainted.
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    updateGeometry();
    update();
  });
}

QString CloudBackupRow::dateText() const { return L10n::dateTime(backup_.createdAt); }

QString CloudBackupRow::accessibleLabel() const { return dateText() + QStringLiteral(" · ") + L10n::tr("Herstel ↗"); }

QSize CloudBackupRow::sizeHint() const {
  const QFontMetricsF metrics(Style::smallMono());
  const double width = metrics.horizontalAdvance(dateText()) + 12 + metrics.horizontalAdvance(L10n::tr("Herstel ↗"));
  // Width is the date, a 12 gap and the restore text; height is the font height plus 12 above and
  // below plus 1 for the hairline. A font height of 15 gives 15 + 24 + 1 = 40.
  return QSize(int(std::ceil(width)), int(std::ceil(metrics.height())) + 2 * kVerticalPadding + 1);
}

// Minimum width 0 lets the row narrow below its texts; the date is then elided in paintControl
// rather than the row forcing the list wider.
QSize CloudBackupRow::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void CloudBackupRow::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  const QFontMetricsF metrics(Style::smallMono());
  // Press feedback dims only the texts; the opacity is reset before the hairline, so the hairline
  // keeps full strength.
  if (isDown()) painter.setOpacity(0.6);
  painter.setFont(Style::smallMono());
  const QString restore = L10n::tr("Herstel ↗");
  const double restoreWidth = metrics.horizontalAdvance(restore);
  // The bottom pixel is kept free for the hairline drawn last.
  const QRectF line(0, 0, width(), height() - 1);
  painter.setPen(c.accent);
  painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, restore);
  painter.setPen(c.text);
  // The date gets what remains after the restore text and the 12 gap, never below 0. For a width
  // of 100 and a restore text of 95 this gives −7, clamped to 0, so the date vanishes while the
  // right-aligned restore text is still drawn.
  const double dateWidth = std::max(0.0, width() - restoreWidth - 12);
  painter.drawText(QRectF(0, 0, dateWidth, height() - 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(dateText(), Qt::ElideRight, dateWidth));
  painter.setOpacity(1);
  painter.fillRect(QRectF(0, height() - 1, width(), 1), c.hairline);
}

// ---------------------------------------------------------------------------
// CloudConnectedView

CloudConnectedView::CloudConnectedView(CloudBackupPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  AppModel& model = page.model();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The status row.
  auto* status = new QWidget(this);
  {
    // 7 between the items keeps the indicator more than 5 away from the name.
    QHBoxLayout* row = rowLayout(status, 7);
    dot_ = new StatusDot(status);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    // A host and database name: shown as they are, on one line.
    name_ = new PaintedText(QString(), Style::smallMono(), TextColor::primary, status);
    // An ignored horizontal policy lets the name take only the leftover width from its stretch of
    // 1, instead of a long host name widening the row.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(name_, 1, Qt::AlignVCenter);
    activity_ = new ActivityIndicator(status);
    row->addWidget(activity_, 0, Qt::AlignVCenter);
  }
  layout->addWidget(status);
  layout->addSpacing(18);
  layout->addWidget(new Hairline(this));

  // The binding reads and writes the model directly, so the switch never holds its own copy of the
  // setting; it is made without a parent and handed to `spaced`.
  autoBackup_ = new AppToggle(L10n::tr("Automatische backup"),
                              Binding<bool>{[&model] { return model.cloudAutoBackupEnabled(); },
                                            [&model](const bool& on) { model.setCloudAutoBackup(on); }},
                              AppSwitchStyle{true}, nullptr);
  layout->addWidget(CloudBackupPage::spaced(autoBackup_, 14, 14, this));

  auto* actions = new QWidget(this);
  {
    QHBoxLayout* row = rowLayout(actions, 12);
    // The lambdas capture the model by reference, so the model must outlive this view.
    backUp_ = CloudBackupPage::action(L10n::key("Maak nu een backup ↗"), [&model] { model.createCloudBackup(); },
                                      actions);
    row->addWidget(backUp_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    refresh_ = CloudBackupPage::smallAction(L10n::key("Ververs ↗"), [&model] { model.refreshCloudBackups(); }, actions);
    row->addWidget(refresh_, 0, Qt::AlignVCenter);
  }
  layout->addWidget(actions);
  layout->addSpacing(19);
  layout->addWidget(new Hairline(this));

  auto* heading = new QWidget(this);
  {
    QHBoxLayout* row = rowLayout(heading, 12);
    row->addWidget(CloudBackupPage::sectionHeading(L10n::key("BACKUPS"), heading), 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The count is re-read on each refresh of the text; `rebuildRows` calls that refresh, because
    // no model signal is wired to it.
    count_ = new LiveText([&model] { return L10n::tr("backups.visible.count", int(model.cloudBackups().size())); },
                          Style::micro(), TextColor::muted, heading);
    row->addWidget(count_, 0, Qt::AlignVCenter);
  }
  layout->addWidget(CloudBackupPage::spaced(heading, 24, 10, this));

  // The empty text and the rows box are shown in turn, depending on whether `rebuildRows` made any
  // rows.
  empty_ = CloudBackupPage::spaced(
      new LiveText([] { return L10n::tr("Nog geen backup gevonden."); }, Style::smallMono(), TextColor::muted, nullptr),
      14, 14, this);
  layout->addWidget(empty_);
  rowsBox_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  layout->addWidget(rowsBox_);

  recoveryBlock_ = new QWidget(this);
  {
    auto* block = new QVBoxLayout(recoveryBlock_);
    block->setContentsMargins(0, 22, 0, 0);
    block->setSpacing(0);
    block->addWidget(new Hairline(recoveryBlock_));
    auto* keyRow = new QWidget(recoveryBlock_);
    QHBoxLayout* row = rowLayout(keyRow, 12);
    row->addWidget(
        new LiveText([] { return L10n::tr("Herstelsleutel"); }, Style::smallMono(), TextColor::primary, keyRow), 0,
        Qt::AlignVCenter);
    row->addStretch(1);
    copyKey_ = CloudBackupPage::action(
        L10n::key("Kopieer ↗"),
        [this, &model] {
          // The warning is scrolled clear first, so the notice that the copy brings up does not
          // cover it.
          revealRecoveryWarning();
          model.copyCloudRecoveryKey();
        },
        keyRow);
    row->addWidget(copyKey_, 0, Qt::AlignVCenter);
    block->addWidget(CloudBackupPage::spaced(keyRow, 16, 16, recoveryBlock_));
    recoveryWarning_ = CloudBackupPage::caption(
        L10n::key("Bewaar deze apart. Zonder deze sleutel kun je backups op een andere Mac niet openen."),
        recoveryBlock_);
    block->addWidget(recoveryWarning_);
  }
  layout->addWidget(recoveryBlock_);

  layout->addSpacing(21);
  layout->addWidget(new Hairline(this));
  auto* connection = new QWidget(this);
  {
    QHBoxLayout* row = rowLayout(connection, 12);
    // Opens the existing-database form even though a connection is stored; the page then shows
    // that form instead of this view.
    other_ = CloudBackupPage::smallAction(
        L10n::key("Andere verbinding ↗"), [&page] { page.setSetup(CloudBackupPage::CloudSetup::existing); },
        connection);
    row->addWidget(other_);
    row->addStretch(1);
    disconnect_ = CloudBackupPage::smallAction(L10n::key("Ontkoppel ↗"), [&model] { model.disconnectCloud(); },
                                               connection);
    row->addWidget(disconnect_);
  }
  layout->addWidget(CloudBackupPage::spaced(connection, 15, 0, this));

  // Every one of these signals leads to the full `refresh`, which re-applies all of the state, so
  // the order of signals does not matter.
  for (auto signal : {&AppModel::cloudConnectionNameChanged, &AppModel::cloudConnectionHealthyChanged,
                      &AppModel::cloudBusyChanged, &AppModel::cloudAutoBackupEnabledChanged,
                      &AppModel::cloudHasRecoveryKeyChanged}) {
    connect(&model, signal, this, &CloudConnectedView::refresh);
  }
  connect(&model, &AppModel::cloudBackupsChanged, this, &CloudConnectedView::rebuildRows);
  // The toggle's label is a fixed text set at construction, unlike the LiveText labels, so it is
  // set again on a language change.
  connect(&Preferences::standard(), &Preferences::languageChanged, this,
          [this] { autoBackup_->setLabel(L10n::tr("Automatische backup")); });
  // Signals fire only on later changes, so the current state is applied once here.
  rebuildRows();
  refresh();
}

// The cast holds because `dot_` is always the StatusDot made in the constructor.
bool CloudConnectedView::showsHealthy() const { return static_cast<const StatusDot*>(dot_)->healthy; }

void CloudConnectedView::refresh() {
  const AppModel& model = page_.model();
  auto* dot = static_cast<StatusDot*>(dot_);
  dot->healthy = model.cloudConnectionHealthy();
  dot->update();
  name_->setText(model.cloudConnectionName().value_or(QString()));
  // While busy, only a new backup and a refresh are blocked; copying the key and disconnecting
  // stay enabled.
  activity_->setVisible(model.cloudBusy());
  autoBackup_->update();
  backUp_->setEnabled(!model.cloudBusy());
  refresh_->setEnabled(!model.cloudBusy());
  recoveryBlock_->setVisible(model.cloudHasRecoveryKey());
}

void CloudConnectedView::revealRecoveryWarning() {
  // The notice of the copied key comes in the window's corner, where the
  // warning lies when the page ends there or was scrolled to it: the page
  // scrolls the warning clear of the corner first.
  const int clearOfNotice = window()->height() - Style::noticeHeight();
  const int below = recoveryWarning_->mapTo(window(), QPoint(0, recoveryWarning_->height())).y() - clearOfNotice;
  if (below <= 0) return;
  // Scrolls the nearest enclosing scroll area; with none, nothing moves.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(w)) {
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + below);
      return;
    }
  }
}

void CloudConnectedView::rebuildRows() {
  const AppModel& model = page_.model();
  for (CloudBackupRow* row : rows_) {
    // Hiding takes the old rows out of sight at once, while their deletion waits for the event
    // loop.
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  for (const RemoteBackup& backup : model.cloudBackups()) {
    auto* row = new CloudBackupRow(backup, rowsBox_);
    // The backup is captured by value, so the click still carries its own copy after the model's
    // list changes.
    connect(row, &QAbstractButton::clicked, this, [this, backup] { page_.setRestoreCandidate(backup); });
    rowsLayout_->addWidget(row);
    rows_.append(row);
  }
  count_->refresh();
  empty_->setVisible(rows_.isEmpty());
  rowsBox_->setVisible(!rows_.isEmpty());
}

}  // namespace pelmora
