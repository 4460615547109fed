#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/UUID.h"

class QLineEdit;
class QScrollArea;
class QStackedLayout;

namespace pelmora {

class AppModel;
class AppPlainButton;
class PaintedText;
class TextButton;

// The tray icon's panel, 350 points wide: the wordmark and the number of
// listed codes, the waiting agent approval with its two answers, a search
// field, the current code of every account that passes it (a click on a row
// copies that code), and a footer that opens the main window or quits, with
// the model's notice between its two buttons (what became of a verification
// asked over the panel is told where the user is).
//
// It is made once and shown and hidden again, so the search text stays
// between openings. Each time it is shown it starts the model (which does its
// start-up work only once). Rows are built only for the part of the list in
// view; while the panel is hidden the clock's tick costs nothing.
class QuickAccessPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 350;
  static constexpr int kPadding = 16;
  static constexpr int kRowHeight = 70;
  static constexpr int kRowPitch = 71;  // each row leaves one point free below the list
  static constexpr int kMaximumListHeight = 355;
  static constexpr int kGapToAnchor = 4;
  static constexpr int kCardPadding = 11;

  explicit QuickAccessPanel(AppModel& model, QWidget* parent = nullptr);
  ~QuickAccessPanel() override;

  // Shows the panel beside a screen rectangle (the tray icon), below it when
  // the icon is in the upper half of its screen and above it otherwise; with an
  // empty rectangle, beside the pointer. Always inside the screen.
  void openBeside(const QRect& anchor);

  // What "Stop" does (the application's quit unless replaced).
  void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }

  const QString& search() const { return search_; }
  void setSearch(const QString& text);

  // What the panel lists now, in display order.
  const std::vector<vostrand::OTPAccount>& listed() const { return listed_; }
  // min(n × 71, 355) for n listed accounts.
  static int listHeight(std::size_t count);
  // The texts of the header count and of the empty list (empty when the list shows).
  QString countText() const;
  QString emptyText() const;

  // Parts, for the tray and for tests.
  QLineEdit* searchField() const { return searchField_; }
  TextButton* clearButton() const { return clearButton_; }
  QWidget* approvalCard() const { return approvalCard_; }
  TextButton* denyButton() const { return denyButton_; }
  TextButton* allowButton() const { return allowButton_; }
  TextButton* openButton() const { return openButton_; }
  // The model's notice as the footer shows it now (empty: none).
  QString noticeText() const;
  TextButton* quitButton() const { return quitButton_; }
  QScrollArea* list() const { return scrollArea_; }
  // The row of an account while it is built.
  AppPlainButton* row(const vostrand::UUID& id) const;

 signals:
  // "Open Pelmora": the main window is to be opened or brought forward.
  void openMainWindowRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Row;
  class Header;
  class ApprovalCard;
  class SearchBox;
  class Notice;
  friend class Row;

  void relist();
  void refreshRows();
  void ensureRowsInView();
  void updateApproval();
  void updateCount();
  void retranslate();
  void tick();
  void fitToContent();
  void applyColors();
  void answer(bool approved);

  AppModel& model_;
  QString search_;
  std::vector<vostrand::OTPAccount> listed_;
  std::unordered_map<vostrand::UUID, std::size_t> listIndex_;
  std::unordered_map<vostrand::UUID, Row*> rows_;
  std::vector<Row*> pool_;
  std::function<void()> quit_;
  std::optional<QRect> anchor_;

  Header* header_;
  QWidget* approvalCard_;
  PaintedText* question_;
  TextButton* denyButton_;
  TextButton* allowButton_;
  QWidget* searchBox_;
  QLineEdit* searchField_;
  TextButton* clearButton_;
  QStackedLayout* listStack_;
  PaintedText* emptyLabel_;
  QWidget* emptyPage_;
  QScrollArea* scrollArea_;
  QWidget* listContent_;
  TextButton* openButton_;
  Notice* notice_;
  TextButton* quitButton_;
};

}  // namespace pelmora
