/*
 * Shows the export the editor is collecting: a header with pages read against the batch size, a
 * hint while pages are missing, one check box per collected account, a note on skipped entries and
 * a button to start over. sync() reads the migration from the editor's state on every call and
 * rebuilds the check boxes only when the list of account ids differs from shownIDs_, so a
 * selection change just repaints. Every change, whether from a check box or the restart button,
 * goes through editor_.change(); the preview keeps no selection of its own.
 */
#include "PelmoraApp/AccountEntry/MigrationPreview.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "PelmoraApp/AccountEntry/AccountEditor.h"
#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

using vostrand::OTPAccount;
using vostrand::UUID;

namespace {
constexpr double kCaptionLetterSpacing = 0.7;
// Extra room, in pixels, above the restart button and below the skipped note.
constexpr int kRestartSpace = 2;
}  // namespace

// The layout is built once here; the texts stay empty until sync() fills them.
MigrationPreview::MigrationPreview(AccountEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kSpacing);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  caption_ = new PaintedText(QStringLiteral("GOOGLE AUTHENTICATOR"), Style::micro(), TextColor::muted, this);
  caption_->setLetterSpacing(kCaptionLetterSpacing);
  progress_ = new PaintedText(QString(), Style::micro(), TextColor::accent, this);
  header->addWidget(caption_);
  header->addStretch(1);
  header->addWidget(progress_);
  stack->addLayout(header);

  hint_ = new PaintedText(QString(), Style::smallMono(), TextColor::muted, this);
  wrapLines(hint_);
  stack->addWidget(hint_);

  // A vertical-only list whose height sync() fixes from its rows.
  list_ = new QScrollArea(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setVerticalScrollBar(new SlimScrollBar(list_));
  // Neither the viewport nor the content fills its background, so the surface behind the preview
  // shows through.
  list_->viewport()->setAutoFillBackground(false);
  listContent_ = new QWidget(list_);
  listContent_->setAutoFillBackground(false);
  listRows_ = new QVBoxLayout(listContent_);
  listRows_->setContentsMargins(0, 0, 0, 0);
  listRows_->setSpacing(kRowSpacing);
  // Keeps the rows at the top when the area is taller than they are.
  listRows_->setAlignment(Qt::AlignTop);
  list_->setWidget(listContent_);
  stack->addWidget(list_);

  skipped_ = new PaintedText(QString(), Style::micro(), TextColor::muted, this);
  stack->addWidget(skipped_);

  auto* restartRow = new QVBoxLayout();
  restartRow->setContentsMargins(0, kRestartSpace, 0, 0);
  restart_ = new EditorTextButton(Style::micro(), TextColor::accent, this);
  restartRow->addWidget(restart_, 0, Qt::AlignLeft);
  stack->addLayout(restartRow);
  // Starting over is a state change like any other: the migration is reset inside the editor, not
  // here.
  connect(restart_, &QAbstractButton::clicked, this,
          [this] { editor_.change([](AccountEditorState& state) { state.resetMigration(); }); });
}

// deleteLater() leaves destruction to the event loop, so a row still inside one of its own event
// handlers is not destroyed under it.
void MigrationPreview::rebuildRows() {
  for (AppToggle* row : rows_) {
    listRows_->removeWidget(row);
    row->deleteLater();
  }
  rows_.clear();
  shownIDs_.clear();
  for (const OTPAccount& account : editor_.state().migration().accounts()) {
    const UUID id = account.id;
    // The editor pointer and id are captured by value, so each row's binding stays valid after
    // this iteration and always reads the current selection.
    AccountEditor* editor = &editor_;
    Binding<bool> selected{[editor, id] { return editor->state().migration().isSelected(id); },
                           [editor, id](const bool& on) {
                             editor->change([&](AccountEditorState& state) { state.setMigrationSelected(id, on); });
                           }};
    // The label exactly as the export names the account, as plain text.
    auto* row = new AppToggle(QString::fromStdString(account.label()), selected, AppCheckboxStyle{}, listContent_);
    row->setFont(Style::smallMono());
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    listRows_->addWidget(row);
    // Added to a list that may already be on screen: shown explicitly.
    row->show();
    rows_.push_back(row);
    shownIDs_.push_back(id);
  }
}

// The ids are compared in order, so a reordering also rebuilds the rows.
void MigrationPreview::sync() {
  const MigrationCollection& migration = editor_.state().migration();
  std::vector<UUID> ids;
  for (const OTPAccount& account : migration.accounts()) ids.push_back(account.id);
  // Toggling a box leaves the ids equal, so the rows stay and are only repainted; a newly read
  // page adds accounts, the ids differ and every row is rebuilt.
  if (ids != shownIDs_) rebuildRows();
  for (AppToggle* row : rows_) row->update();

  // For example, 2 pages of an export of 3 read "2/3 QR"; before any batch size is known, the
  // denominator is 1.
  progress_->setText(L10n::tr("%lld/%lld QR", static_cast<long long>(migration.pageCount()),
                              static_cast<long long>(migration.batchSize().value_or(1))));
  hint_->setText(L10n::tr("Deze export bevat nog meer QR-codes. Scan die ook, of importeer deze selectie nu."));
  hint_->setVisible(!migration.complete());
  skipped_->setText(L10n::tr("Niet ondersteunde accounts zijn overgeslagen."));
  skipped_->setVisible(migration.skippedTotal() > 0);
  restart_->setTitle(L10n::tr("Opnieuw beginnen"));

  // As high as its rows, at most kListMaxHeight; beyond that it scrolls.
  int content = 0;
  for (const AppToggle* row : rows_) content += row->sizeHint().height();
  if (!rows_.empty()) content += kRowSpacing * int(rows_.size() - 1);
  list_->setFixedHeight(std::min(content, kListMaxHeight));
}

}  // namespace pelmora
