#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/UUID.h"

class QVBoxLayout;

namespace pelmora {

class AgentPage;
class AppSelect;
class AuditEventPopover;
class TextButton;

// The faint "i" of an audit row: fully drawn while the pointer is over its row.
class AuditInfoButton : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr double kSize = 22;
  static constexpr double kIdleOpacity = 0.38;

  explicit AuditInfoButton(QWidget* parent = nullptr);

  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return highlighted_; }

  QSize sizeHint() const override { return QSize(int(kSize), int(kSize)); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintControl(QPainter& painter) override;

 private:
  bool highlighted_ = false;
};

// One event of the list: its time, the label of its outcome and the button
// that opens its detail. An event never changes, so neither does its row; it
// draws its two texts itself (the list builds up to 50 of them at a time).
class AuditRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 6;
  static constexpr int kSpacing = 8;
  static constexpr int kMinimumSpace = 4;

  // `time` is the event's time of day as the list shows it.
  AuditRow(AgentPage& page, const vostrand::AuditEvent& event, QString time, QWidget* parent = nullptr);

  const vostrand::UUID& eventID() const { return eventID_; }
  const QString& timeText() const { return time_; }
  const QString& label() const { return label_; }
  AuditInfoButton* infoButton() const { return info_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  AgentPage& page_;
  vostrand::UUID eventID_;
  QString time_;
  QString label_;
  AuditInfoButton* info_;
};

// The "Audit" tab: the agent's newest events (at most 50), filtered by kind,
// each with its detail in a pop-over; the note that every agent is audited and
// the link that starts clearing the whole log.
class AgentAuditTab : public QWidget {
  Q_OBJECT

 public:
  AgentAuditTab(AgentPage& page, const vostrand::UUID& agentID, QWidget* parent = nullptr);
  ~AgentAuditTab() override;

  void refresh();

  AppSelect* filterSelect() const { return filter_; }
  bool showsEmptyText() const;
  // The rows in list order.
  std::vector<AuditRow*> rows() const { return order_; }
  AuditRow* row(const vostrand::UUID& eventID) const;
  // The clear link, while the log holds any event at all.
  TextButton* clearLink() const { return clear_; }
  bool showsClearLink() const;
  // The detail of the selected event while it is shown.
  AuditEventPopover* popover() const;

 private:
  void syncHover();
  void syncPopover();

  AgentPage& page_;
  vostrand::UUID agentID_;
  AppSelect* filter_;
  QWidget* emptyBox_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsLayout_;
  std::map<vostrand::UUID, AuditRow*> rows_;
  std::vector<AuditRow*> order_;
  QWidget* clearBox_;
  TextButton* clear_;
  QPointer<AuditEventPopover> popover_;
};

}  // namespace pelmora
