#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "PelmoraApp/Codes/CodeMenuEntry.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/PopupPanel.h"

namespace pelmora {



// The menu of commands under a code card's chevron: the application's pop-up
// list (the action menu's panel and rows) with symbols, dividers, disabled and
// destructive entries and one level of submenus that open beside their row.
// Choosing an entry closes every open list first and then runs its action once.
class CodeOptionsMenu : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 170;
  static constexpr int kSymbolSize = 12;

  explicit CodeOptionsMenu(QWidget* anchor);
  ~CodeOptionsMenu() override;

  // Opens the entries below the anchor (closing what was open).
  void open(std::vector<CodeMenuEntry> entries);
  void close();
  bool isOpen() const;

  // The lists on screen: the menu, and the submenu while one is open.
  PopupPanel* list() const { return list_; }
  PopupPanel* submenuList() const { return submenu_; }
  // The rows of a list, in order (dividers excluded).
  static QList<AppPlainButton*> rows(PopupPanel* list);

 signals:
  void closed();

 private:
  class Row;
  friend class Row;

  PopupPanel* build(QWidget* anchor, const std::vector<CodeMenuEntry>& entries, bool isSubmenu);
  void openSubmenu(Row* row);
  void choose(const std::function<void()>& action);

  QPointer<QWidget> anchor_;
  std::vector<CodeMenuEntry> entries_;
  QPointer<PopupPanel> list_;
  QPointer<PopupPanel> submenu_;
  QPointer<Row> hovered_;
};

}  // namespace pelmora
