#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/AppPlainButton.h"

namespace pelmora {

class PopupPanel;

// One command of the action menu. Its identity is its title: the titles
// within one menu must be distinct.
struct AppActionOption {
  QString title;  // a string-table key; the row shows its translation
  std::function<void()> action;

  QString id() const { return title; }
};

// The application's compact pop-up menu of commands: a 28 × 28 circular
// trigger showing a muted symbol; a click opens the list of commands below
// it; a click on a row closes the list and then runs that row's action once.
// Disabled, the trigger is drawn at opacity 0.45 and does not open.
class AppActionMenu : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr double kTriggerSize = 28;
  static constexpr double kSymbolSize = 11;
  static constexpr double kListMinWidth = 170;
  static constexpr double kRowMinHeight = 30;
  static constexpr double kRowRadius = 6;
  static constexpr double kRowPadding = 10;
  static constexpr double kRowHoverOpacity = 0.09;  // of the accent
  static constexpr double kDisabledOpacity = 0.45;

  // `title` is a string-table key: the trigger's accessible name (never shown).
  // `symbol` names the trigger's symbol (see Symbols).
  AppActionMenu(const QString& title, const QString& symbol, QList<AppActionOption> options,
                QWidget* parent = nullptr);
  ~AppActionMenu() override;

  QString title() const { return title_; }
  QString symbol() const { return symbol_; }
  const QList<AppActionOption>& options() const { return options_; }
  void setOptions(QList<AppActionOption> options);

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // The title of the row under the pointer, if any (kept after the list closes).
  std::optional<QString> hoveredOption() const { return hovered_; }
  PopupPanel* list() const;

  QSize sizeHint() const override { return QSize(int(kTriggerSize), int(kTriggerSize)); }
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibleLabel() const override;
  void addAccessibleState(QAccessible::State& state) const override;

 signals:
  void expandedChanged(bool expanded);

 protected:
  QPainterPath hitShape() const override;
  void paintControl(QPainter& painter) override;
  void changeEvent(QEvent* event) override;

 private:
  class Row;
  friend class Row;

  QRectF triggerRect() const;
  void choose(int index);
  void setHovered(std::optional<QString> title);

  QString title_;
  QString symbol_;
  QList<AppActionOption> options_;
  bool expanded_ = false;
  std::optional<QString> hovered_;
  QPointer<PopupPanel> list_;
};

}  // namespace pelmora
