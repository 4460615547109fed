#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/UUID.h"

class QVBoxLayout;

namespace pelmora {

class BaselineRow;
class SelectableText;
class StateDot;

// A symbol in a hairline circle that takes clicks inside the circle only.
class CircleSymbolButton : public AppPlainButton {
  Q_OBJECT

 public:
  CircleSymbolButton(const QString& symbol, double symbolSize, double diameter, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  QPainterPath hitShape() const override;
  void paintControl(QPainter& painter) override;

 private:
  QRectF circle() const;

  QString symbol_;
  double symbolSize_;
  double diameter_;
};

// The banner that announces waiting pairing requests and leads to them.
class PendingBanner : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr double kPadding = 13;
  static constexpr double kRadius = 9;
  static constexpr double kFillOpacity = 0.07;  // of the accent

  explicit PendingBanner(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintControl(QPainter& painter) override;
};

// "+ Agent toevoegen" across the column's width.
class AddAgentButton : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr double kCircle = 28;
  static constexpr double kSpacing = 12;
  static constexpr double kDisabledOpacity = 0.45;

  explicit AddAgentButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintControl(QPainter& painter) override;
};

// One paired agent: its state dot, name and state line, and the button that
// opens its detail. The row itself takes no clicks.
class AgentOverviewRow : public QWidget {
  Q_OBJECT

 public:
  explicit AgentOverviewRow(QWidget* parent = nullptr);

  // Shows the agent with its usable-account count.
  void display(const vostrand::AgentRecord& agent, int usableCount);

  const QString& name() const { return nameText_->text(); }
  const QString& stateLine() const { return stateText_->text(); }
  StateDot* dot() const { return dot_; }
  CircleSymbolButton* settingsButton() const { return settings_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StateDot* dot_;
  PaintedText* nameText_;
  PaintedText* stateText_;
  CircleSymbolButton* settings_;
};

// The first route of the agents page: the paired agents with their state and
// the number of accounts each can use, waiting pairing requests, the way to
// pair a new agent, and whether the local API runs with the fingerprint that
// agents pin.
class AgentOverview : public AgentRouteView {
  Q_OBJECT

 public:
  AgentOverview(AgentPage& page, QWidget* parent);
  void refresh() override;

  TextButton* backLink() const { return back_; }
  BaselineRow* heading() const { return heading_; }
  // The banner, while requests wait (else hidden).
  PendingBanner* pendingBanner() const { return banner_; }
  bool showsEmptyText() const;
  std::vector<AgentOverviewRow*> rows() const { return rowOrder_; }
  AgentOverviewRow* row(const vostrand::UUID& agentID) const;
  AddAgentButton* addButton() const { return add_; }
  StateDot* statusDot() const { return statusDot_; }
  PaintedText* statusText() const { return statusText_; }
  // The fingerprint line, while the local API runs with a fingerprint.
  SelectableText* fingerprintLine() const { return fingerprint_; }
  bool showsFingerprint() const;

 private:
  TextButton* back_;
  BaselineRow* heading_;
  QWidget* bannerBox_;
  PendingBanner* banner_;
  QWidget* emptyBox_;
  QVBoxLayout* rowsLayout_;
  QWidget* rowsBox_;
  std::vector<vostrand::UUID> rowIDs_;
  std::vector<AgentOverviewRow*> rowOrder_;
  AddAgentButton* add_;
  StateDot* statusDot_;
  PaintedText* statusText_;
  QWidget* fingerprintBox_;
  SelectableText* fingerprint_;
};

}  // namespace pelmora
