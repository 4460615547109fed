#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Agents/AuditPresentation.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"

class QScrollArea;

namespace pelmora {

// What one audit event was about: its outcome, when it was recorded, and for
// an account listing the accounts the agent was shown, for a code the key it
// concerned. Read-only; built from the event and the model's accounts (only a
// code event without a recorded account looks there).
class AuditEventCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300;
  static constexpr int kPadding = 17;
  static constexpr int kSpacing = 12;
  static constexpr double kRadius = 14;
  static constexpr double kBorderOpacity = 0.35;  // of the muted colour

  AuditEventCard(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts,
                 QWidget* parent = nullptr);

  AuditPresentation::Kind kind() const { return kind_; }
  QString title() const { return title_; }
  QString time() const { return time_; }
  // The caption of the event's section; empty for an event without one.
  QString caption() const { return caption_; }
  // The texts of the section below the caption, in order (the listed
  // accounts, the key, or the sentence that stands for them).
  QStringList sectionTexts() const { return sectionTexts_; }
  // The scrolling list of an account listing with accounts, else none.
  QScrollArea* accountList() const { return accountList_; }
  // The key label a code event showed (none when it showed an identifier or nothing).
  const std::optional<std::string>& keyLabel() const { return keyLabel_; }

  // The height the card takes at its width.
  int cardHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AuditPresentation::Kind kind_;
  QString title_;
  QString time_;
  QString caption_;
  QStringList sectionTexts_;
  QScrollArea* accountList_ = nullptr;
  std::optional<std::string> keyLabel_;
};

// The pop-over that holds an event's card beside the row's information
// button (on its leading side). A click outside or Escape closes it; a click
// on another row's button goes on to that button.
class AuditEventPopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGap = 6;

  AuditEventPopover(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts,
                    QWidget* anchor);

  const vostrand::UUID& eventID() const { return eventID_; }
  AuditEventCard* card() const { return card_; }
  // Builds the card again when what it shows of the model changed.
  void refresh(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts);
  void popUp();

 signals:
  void closed();

 protected:
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void build(const vostrand::AuditEvent& event, const std::vector<vostrand::OTPAccount>& accounts);
  QMargins shadowMargins() const;

  QPointer<QWidget> anchor_;
  vostrand::UUID eventID_;
  bool translucent_;
  AuditEventCard* card_ = nullptr;
};

}  // namespace pelmora
