#pragma once

#include <QWidget>

#include <vector>

#include "VostrandCore/Foundation/UUID.h"

class QScrollArea;
class QVBoxLayout;

namespace pelmora {

class AccountEditor;
class AppToggle;
class EditorTextButton;
class PaintedText;

// The export being collected: how many of its QR codes are read, every account
// of the pages read so far with a check box for the import, a note when
// entries were skipped, and the way to start over.
class MigrationPreview : public QWidget {
 public:
  static constexpr int kSpacing = 9;
  static constexpr int kRowSpacing = 7;
  static constexpr int kListMaxHeight = 155;

  explicit MigrationPreview(AccountEditor& editor, QWidget* parent = nullptr);

  // Shows the editor's export state.
  void sync();

  const PaintedText* progress() const { return progress_; }
  const PaintedText* hint() const { return hint_; }
  const PaintedText* skippedNote() const { return skipped_; }
  QScrollArea* list() const { return list_; }
  // The check boxes, in list order.
  const std::vector<AppToggle*>& rows() const { return rows_; }
  EditorTextButton* restartButton() const { return restart_; }

 private:
  void rebuildRows();

  AccountEditor& editor_;
  PaintedText* caption_;
  PaintedText* progress_;
  PaintedText* hint_;
  QScrollArea* list_;
  QWidget* listContent_;
  QVBoxLayout* listRows_;
  PaintedText* skipped_;
  EditorTextButton* restart_;
  std::vector<AppToggle*> rows_;
  std::vector<vostrand::UUID> shownIDs_;
};

}  // namespace pelmora
