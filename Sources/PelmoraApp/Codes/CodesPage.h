#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "PelmoraApp/Codes/CodeScrollController.h"
#include "PelmoraApp/Look/Motion.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/UUID.h"

class QMimeData;
class QScrollArea;
class QStackedLayout;
class QVariantAnimation;

namespace pelmora {

class AppModel;
class CodeCard;
class CodeTickScrollbar;
class PaintedText;
class TextButton;

// The main window's codes section: below a rule, the list of code cards of
// every account that passes the search (in the stored sort order), with the
// tick scrollbar column beside it; an empty state when there is no account and
// a short notice when the search hides them all.
//
// Cards are built only for the rows in view and are kept by account id: the
// clock's tick sets the new time on the cards that exist, a change of the list
// moves, adds or removes cards (animated unless motion is off). In manual order
// the cards can be reordered by dragging (the payload is the account id's UUID
// text as plain text) and from their menus.
class CodesPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTopPadding = 20;
  static constexpr int kInset = 24;
  static constexpr int kColumnWidth = 34;  // 6 + 16 + 12
  static constexpr int kColumnLeading = 6;
  // Rows built beyond each edge of the viewport.
  static constexpr int kOverscan = 1;

  enum class Content { empty, noResults, list };

  explicit CodesPage(AppModel& model, QWidget* parent = nullptr);
  ~CodesPage() override;

  // The search text of the top bar (the model trims it).
  void setSearch(const QString& search);
  const QString& search() const { return search_; }

  // What the page shows.
  Content content() const { return content_; }
  const std::vector<vostrand::OTPAccount>& listed() const { return listed_; }

  CodeScrollController& scrollController() { return scrollController_; }
  QScrollArea* scrollArea() const { return scrollArea_; }
  QWidget* scrollbarColumn() const { return column_; }
  CodeTickScrollbar* tickScrollbar() const { return tickScrollbar_; }
  // Whether the column shows the tick scrollbar (the content is more than 2
  // points taller than the viewport).
  bool showsTickScrollbar() const;

  // The card of an account while it is built (in or near the view).
  CodeCard* card(const vostrand::UUID& id) const;
  std::size_t builtCardCount() const { return cards_.size(); }
  // The empty state's button: adds an account, or, while the accounts cannot
  // be read, unlocks the keyring or reads them again.
  TextButton* addButton() const { return addButton_; }
  // The empty state's title and message.
  const QString& emptyTitle() const;
  const QString& emptyMessage() const;

  // Drag and drop state.
  const std::optional<vostrand::UUID>& draggingAccountID() const { return draggingAccountID_; }
  const std::optional<vostrand::UUID>& dropTargetID() const { return dropTargetID_; }

  // The account's row under a point of the list content, if any.
  std::optional<vostrand::UUID> rowAt(const QPoint& contentPosition) const;
  // The drop of plain text on a row: moves the dragged account onto it; false
  // when there is nothing to drop or no card is being dragged.
  bool drop(const QMimeData* data, const vostrand::UUID& target);
  // Whether the list takes drops here (manual order, plain text).
  bool acceptsDrag(const QMimeData* data) const;
  void setDropTarget(std::optional<vostrand::UUID> id);
  void leaveDropTarget(const vostrand::UUID& id);

 signals:
  void addAccountRequested();
  void editAccountRequested(const vostrand::OTPAccount& account);
  void deleteAccountRequested(const vostrand::OTPAccount& account);
  void manageLabelsRequested();
  // The listed accounts changed (their number, their order or the content).
  void listChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class ListView;
  friend class ListView;

  struct Moving {
    double fromY;
    bool entering = false;
  };

  void relist();
  void rebindCards();
  void bindCard(CodeCard* card, const vostrand::OTPAccount& account);
  CodeCard* takeCard(const vostrand::OTPAccount& account);
  void recycle(CodeCard* card);
  void ensureCardsInView();
  void placeCards();
  void resizeContent();
  void updateContent();
  // The empty state's texts for the state of the model's accounts.
  void updateEmptyState();
  void updateColumn();
  void retranslate();
  void tick();
  void startDrag(CodeCard* card);
  void withMoveAnimation(const std::function<void()>& change);
  double targetY(std::size_t index) const;
  int modelIndex(const vostrand::UUID& id) const;

  AppModel& model_;
  QString search_;
  Content content_ = Content::empty;
  std::vector<vostrand::OTPAccount> listed_;
  std::unordered_map<vostrand::UUID, std::size_t> listIndex_;
  std::unordered_map<vostrand::UUID, int> modelIndex_;
  std::unordered_map<vostrand::UUID, CodeCard*> cards_;
  std::vector<CodeCard*> pool_;
  std::vector<CodeCard*> leaving_;
  std::unordered_map<CodeCard*, Moving> moving_;
  QPointer<QVariantAnimation> moveAnimation_;
  double moveProgress_ = 1;
  Motion::Kind moveKind_ = Motion::hover;
  std::optional<vostrand::UUID> draggingAccountID_;
  std::optional<vostrand::UUID> dropTargetID_;
  CodeScrollController scrollController_;

  // Widgets.
  QStackedLayout* stack_;
  QWidget* emptyState_;
  PaintedText* emptyTitle_;
  PaintedText* emptyMessage_;
  TextButton* addButton_;
  QWidget* noResults_;
  PaintedText* noResultsText_;
  QScrollArea* scrollArea_;
  ListView* listView_;
  QWidget* column_;
  CodeTickScrollbar* tickScrollbar_;
};

}  // namespace pelmora
