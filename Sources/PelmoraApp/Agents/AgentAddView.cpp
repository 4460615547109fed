/*
 * Builds the add-an-agent page in three numbered steps: name the agent, copy pairing instructions
 * made from that name, and approve or refuse pending pairing requests, each shown as a
 * PairingRequestCard. The typed name is kept on the page, and syncName() mirrors it back into the
 * field, showing the copy link only while AgentRules accepts the name and a hint otherwise.
 * refresh() rebuilds the request cards only when the model's list of pending ids changes, and each
 * card's buttons send their decision to the model through decidePairing().
 */
#include "PelmoraApp/Agents/AgentAddView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "PelmoraApp/Agents/AgentClientCommand.h"
#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AgentRules.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

using vostrand::UUID;

namespace {

// "01  Naam van je agent": the number in the accent, the title beside it on one baseline.
BaselineRow* step(const QString& number, const char* title, QWidget* parent) {
  // The title is translated here; the number is shown as given.
  return new BaselineRow({number, Style::micro(), TextColor::accent},
                         {L10n::tr(QString::fromUtf8(title)), AgentParts::nameFont(), TextColor::primary}, 11, false,
                         parent);
}

}  // namespace

// ---------------------------------------------------------------------------
// PairingRequestCard

PairingRequestCard::PairingRequestCard(const vostrand::PendingPairing& pairing, QWidget* parent)
    : QWidget(parent), pairingID_(pairing.id), agentID_(pairing.request.agentID) {
  // 14 pixels above and below each card; paintEvent draws a hairline along its bottom edge that
  // separates the cards.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 14, 0, 14);
  layout->setSpacing(8);
  // The name comes from the pairing request, so it is shown only through SafeDisplay and cut to
  // AgentRules::displayLimit.
  name_ = new WrappedText(SafeDisplay::text(QString::fromStdString(pairing.request.name), AgentRules::displayLimit),
                          AgentParts::nameFont(), TextColor::primary, this);
  fingerprint_ = AgentParts::text(L10n::tr("agent.key.fingerprint", QString::fromStdString(pairing.fingerprint())),
                                  Style::micro(), TextColor::muted, this);
  layout->addWidget(name_);
  layout->addWidget(fingerprint_);
  layout->addWidget(new WrappedText(L10n::tr("Vergelijk deze afdruk met die van de agent voordat je koppelt."),
                                    Style::micro(), TextColor::muted, this));
  auto* answers = new QHBoxLayout();
  answers->setSpacing(20);
  // The links get no action here; the view connects them through refuseButton() and
  // approveButton().
  refuse_ = AgentParts::actionLink(QString::fromUtf8(L10n::key("Weiger")), nullptr, this);
  approve_ = AgentParts::actionLink(QString::fromUtf8(L10n::key("Koppel ↗")), nullptr, this);
  answers->addWidget(refuse_, 0, Qt::AlignVCenter);
  answers->addWidget(approve_, 0, Qt::AlignVCenter);
  answers->addStretch(1);
  layout->addLayout(answers);
}

QString PairingRequestCard::name() const { return name_->text(); }
QString PairingRequestCard::fingerprintLine() const { return fingerprint_->text(); }

void PairingRequestCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), Theme::colorsFor(this).hairline);
}

// ---------------------------------------------------------------------------
// AgentAddView

AgentAddView::AgentAddView(AgentPage& page, QWidget* parent) : AgentRouteView(page, parent) {
  // Goes back to the agents overview; what was typed stays on the page.
  back_ = AgentParts::backLink(QString::fromUtf8(L10n::key("← Agenten")),
                               [this] { page_.navigate(AgentRoute::overview()); }, this);
  AgentParts::addToColumn(column_, back_);
  column_->addSpacing(25);
  column_->addWidget(new WrappedText(L10n::tr("Agent toevoegen."), AgentParts::titleFont(), TextColor::primary, this));
  column_->addSpacing(12);
  column_->addWidget(
      new WrappedText(L10n::tr("Koppel je agent met één instructie. Jij bepaalt daarna welke codes beschikbaar zijn."),
                      Style::smallMono(), TextColor::muted, this));
  column_->addSpacing(28);

  column_->addWidget(step(QStringLiteral("01"), L10n::key("Naam van je agent"), this));
  nameField_ = new AppTextField(this);
  nameField_->setPlaceholderText(L10n::tr("Bijvoorbeeld Codex"));
  nameField_->setAccessibleName(L10n::tr("Naam van je agent"));
  // Starts with the name stored on the page, so a name typed earlier comes back when the view is
  // rebuilt.
  nameField_->setText(page_.addName());
  // Two-way binding: each keystroke is stored on the page, and the page's change signal calls
  // syncName(), which writes to the field only when its text differs, so a keystroke's echo does
  // not reset the field.
  connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& text) { page_.setAddName(text); });
  connect(&page_, &AgentPage::addNameChanged, this, [this] { syncName(); });
  column_->addWidget(AgentParts::padded(nameField_, 11, 11, this));
  column_->addWidget(new Hairline(this));
  column_->addSpacing(25);

  column_->addWidget(step(QStringLiteral("02"), L10n::key("Koppel met je agent"), this));
  column_->addSpacing(9);
  // One literal: the sentence is its own key in the string tables.
  const QString explanation =
      L10n::tr("Kopieer de instructies en plak ze in je agent. Die leest de handleiding op deze Mac en vraagt om koppeling.");
  column_->addWidget(new WrappedText(explanation, Style::micro(), TextColor::muted, this));
  copyLink_ = AgentParts::actionLink(QString::fromUtf8(L10n::key("Kopieer agentinstructies ↗")),
                                     [this] { copyInstructions(); }, this);
  copyBox_ = AgentParts::padded(copyLink_, 12, 0, this);
  column_->addWidget(copyBox_);
  hint_ = new WrappedText(L10n::tr("Vul eerst een naam in."), Style::micro(), TextColor::muted, this);
  column_->addWidget(hint_);
  column_->addSpacing(26);
  column_->addWidget(new Hairline(this));
  column_->addSpacing(26);

  column_->addWidget(step(QStringLiteral("03"), L10n::key("Keur de koppeling goed"), this));
  waitingBox_ = AgentParts::padded(
      new WrappedText(L10n::tr("Wachten op een koppelverzoek…"), Style::smallMono(), TextColor::muted, this), 16, 16,
      this);
  column_->addWidget(waitingBox_);
  cardsBox_ = new QWidget(this);
  cardsLayout_ = new QVBoxLayout(cardsBox_);
  cardsLayout_->setContentsMargins(0, 0, 0, 0);
  cardsLayout_->setSpacing(0);
  column_->addWidget(cardsBox_);
  column_->addSpacing(14);
  column_->addWidget(new WrappedText(L10n::tr("Na het koppelen stel je de accountrechten van deze agent in."),
                                     Style::micro(), TextColor::muted, this));
  // Sets the first choice between the copy link and the hint.
  syncName();
}

// isHidden() checks the widget's own flag, so these answer correctly even before the page is on
// screen.
bool AgentAddView::showsCopyLink() const { return !copyBox_->isHidden(); }
bool AgentAddView::showsWaitingText() const { return !waitingBox_->isHidden(); }

void AgentAddView::syncName() {
  if (nameField_->text() != page_.addName()) nameField_->setText(page_.addName());
  // Follows every keystroke.
  const bool valid = AgentRules::validAddName(page_.addName());
  copyBox_->setHidden(!valid);
  hint_->setHidden(valid);
}

QString AgentAddView::pairingInstructions() const {
  // The instructions carry the trimmed name, the page's chosen profile and the agent server's
  // fingerprint.
  return AgentClientCommand::pairingInstructions(AgentRules::trimmedName(page_.addName()), page_.addProfile(),
                                                 page_.model().agentServerFingerprint());
}

void AgentAddView::copyInstructions() {
  AppModel& model = page_.model();
  // Not a secret, and unlike a code it stays until something else replaces it.
  model.copy(pairingInstructions().toStdString(), 0, false);
  model.showNotice(QString::fromUtf8(L10n::key("Agentinstructies gekopieerd")));
}

// For example, when the pending ids are still [a, b], the cards stay; when a third request
// arrives, or one is decided, every card is retired and rebuilt in the model's order.
void AgentAddView::refresh() {
  const auto& pending = page_.model().pendingPairings();
  std::vector<UUID> ids;
  ids.reserve(pending.size());
  for (const auto& pairing : pending) ids.push_back(pairing.id);
  if (ids != cardIDs_) {
    for (PairingRequestCard* card : cards_) AgentParts::retire(card);
    cards_.clear();
    for (const auto& pairing : pending) {
      auto* card = new PairingRequestCard(pairing, cardsBox_);
      // The ids are copied into the button handlers, so each button acts on its own request even
      // after the pending list has moved on.
      const UUID pairingID = pairing.id;
      const UUID agentID = pairing.request.agentID;
      connect(card->refuseButton(), &QAbstractButton::clicked, this,
              [this, pairingID] { page_.model().decidePairing(pairingID, false); });
      connect(card->approveButton(), &QAbstractButton::clicked, this, [this, pairingID, agentID] {
        // First, whatever follows: the page opens this agent once the model lists it.
        page_.setApprovedAgentID(agentID);
        page_.model().decidePairing(pairingID, true);
      });
      cards_.push_back(card);
    }
    cardIDs_ = std::move(ids);
    AgentParts::arrange(cardsLayout_, std::vector<QWidget*>(cards_.begin(), cards_.end()));
  }
  // The waiting text shows only while no request is pending.
  waitingBox_->setHidden(!pending.empty());
}

}  // namespace pelmora
