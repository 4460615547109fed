#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/UUID.h"

class QVBoxLayout;

namespace pelmora {

class BaselineRow;
class PaintedText;
class TextButton;
class WrappedText;

// One waiting pairing request: the agent's name and key fingerprint, the
// reminder to compare it, and the two answers.
class PairingRequestCard : public QWidget {
  Q_OBJECT

 public:
  PairingRequestCard(const vostrand::PendingPairing& pairing, QWidget* parent = nullptr);

  const vostrand::UUID& pairingID() const { return pairingID_; }
  const vostrand::UUID& agentID() const { return agentID_; }
  QString name() const;
  QString fingerprintLine() const;
  TextButton* refuseButton() const { return refuse_; }
  TextButton* approveButton() const { return approve_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  vostrand::UUID pairingID_;
  vostrand::UUID agentID_;
  WrappedText* name_;
  PaintedText* fingerprint_;
  TextButton* refuse_;
  TextButton* approve_;
};

// The route that pairs a new agent in three steps: name it, copy the
// instructions for it, and approve or refuse its pairing request once it
// arrives (approving asks for the owner's verification; the page then opens
// the new agent's access tab).
class AgentAddView : public AgentRouteView {
  Q_OBJECT

 public:
  AgentAddView(AgentPage& page, QWidget* parent);
  void refresh() override;

  // The instructions for the name typed and the page's profile, as copied.
  QString pairingInstructions() const;
  // Puts the instructions on the clipboard (never cleared later) and says so.
  void copyInstructions();

  TextButton* backLink() const { return back_; }
  AppTextField* nameField() const { return nameField_; }
  // The copy link, shown only for a valid name; the hint stands in its place.
  TextButton* copyLink() const { return copyLink_; }
  bool showsCopyLink() const;
  bool showsWaitingText() const;
  std::vector<PairingRequestCard*> cards() const { return cards_; }

 private:
  void syncName();

  TextButton* back_;
  AppTextField* nameField_;
  QWidget* copyBox_;
  TextButton* copyLink_;
  QWidget* hint_;
  QWidget* waitingBox_;
  QWidget* cardsBox_;
  QVBoxLayout* cardsLayout_;
  std::vector<vostrand::UUID> cardIDs_;
  std::vector<PairingRequestCard*> cards_;
};

}  // namespace pelmora
