/*
 * Builds the agents overview page: a back link, a heading with the agent count, a banner for
 * waiting pairings, a list of agent rows, an add button, and the broker status with its server
 * fingerprint. The circle settings button, the banner and the add button draw themselves in
 * paintControl on top of AppPlainButton. refresh reads the model each time it runs. It rebuilds
 * the row widgets only when the list of agent IDs or their order changes. It then redraws every
 * row, counting each agent's usable accounts against the current clock.
 */
#include "PelmoraApp/Agents/AgentOverview.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AgentRules.h"
#include "PelmoraApp/Agents/AuditPresentation.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

using vostrand::UUID;

namespace {

// Diameter of the banner's dot and of the broker status dot.
constexpr double kDotSize = 6;

// Agent names are cleaned and cut to the display limit before they are shown.
QString cleaned(const std::string& name) {
  return SafeDisplay::text(QString::fromStdString(name), AgentRules::displayLimit);
}

}  // namespace

// ---------------------------------------------------------------------------
// CircleSymbolButton

CircleSymbolButton::CircleSymbolButton(const QString& symbol, double symbolSize, double diameter, QWidget* parent)
    : AppPlainButton(parent), symbol_(symbol), symbolSize_(symbolSize), diameter_(diameter) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

QSize CircleSymbolButton::sizeHint() const {
  // The diameter is rounded up to a square side, so 28.5 gives 29 × 29.
  const int side = int(std::ceil(diameter_));
  return QSize(side, side);
}

QRectF CircleSymbolButton::circle() const {
  // The circle stays centred even if the widget is laid out larger than its hint.
  return QRectF((width() - diameter_) / 2, (height() - diameter_) / 2, diameter_, diameter_);
}

QPainterPath CircleSymbolButton::hitShape() const {
  // The hit shape is the drawn circle, not the whole square.
  QPainterPath path;
  path.addEllipse(circle());
  return path;
}

void CircleSymbolButton::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  if (isDown()) painter.setOpacity(0.6);
  painter.setPen(QPen(c.hairline, 1));
  painter.setBrush(Qt::NoBrush);
  // Inset by half a point so the one-point stroke falls inside the circle and is not clipped at
  // the edges.
  painter.drawEllipse(circle().adjusted(0.5, 0.5, -0.5, -0.5));
  Symbols::paint(painter, circle().center(), symbol_, symbolSize_, Symbols::Weight::regular, c.text);
}

// ---------------------------------------------------------------------------
// PendingBanner

PendingBanner::PendingBanner(QWidget* parent) : AppPlainButton(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

QSize PendingBanner::sizeHint() const {
  const QFontMetricsF metrics(Style::smallMono());
  const double content = std::max(metrics.height(), Symbols::boxSide(12));
  // Width: padding, dot, an 8-point gap, the text, another 8-point gap, the arrow box and padding.
  // Height: padding on both sides of the taller of the text line and the arrow box.
  return QSize(int(std::ceil(2 * kPadding + kDotSize + 8 + metrics.horizontalAdvance(text()) + 8 +
                             Symbols::boxSide(12))),
               int(std::ceil(2 * kPadding + content)));
}

// A minimum width of 0 lets layouts squeeze the banner; the paint code then elides the text.
QSize PendingBanner::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void PendingBanner::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  if (isDown()) painter.setOpacity(0.7);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::withOpacity(c.accent, kFillOpacity));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  const double middle = height() / 2.0;
  painter.setBrush(c.accent);
  painter.drawEllipse(QRectF(kPadding, middle - kDotSize / 2, kDotSize, kDotSize));
  const double arrow = Symbols::boxSide(12);
  const double textLeft = kPadding + kDotSize + 8;
  // The room left after the dot, the gaps, the arrow and the padding, clamped at 0 for very narrow
  // banners.
  const double textWidth = std::max(0.0, width() - textLeft - 8 - arrow - kPadding);
  painter.setFont(Style::smallMono());
  painter.setPen(c.accent);
  // Elided with the same font it is drawn in, so the cut matches what is painted.
  const QString shown = QFontMetricsF(Style::smallMono()).elidedText(text(), Qt::ElideRight, textWidth);
  painter.drawText(QRectF(textLeft, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   shown);
  // The arrow is centred in its box just inside the right padding.
  Symbols::paint(painter, QPointF(width() - kPadding - arrow / 2, middle), QStringLiteral("arrow.right"), 12,
                 Symbols::Weight::regular, c.accent);
}

// ---------------------------------------------------------------------------
// AddAgentButton

AddAgentButton::AddAgentButton(QWidget* parent) : AppPlainButton(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

QSize AddAgentButton::sizeHint() const {
  const double label = QFontMetricsF(Style::smallMono()).horizontalAdvance(text());
  // The circle, the spacing and the label side by side, as tall as the circle.
  return QSize(int(std::ceil(kCircle + kSpacing + label)), int(kCircle));
}

QSize AddAgentButton::minimumSizeHint() const { return QSize(int(kCircle), int(kCircle)); }

void AddAgentButton::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  // A disabled button takes the disabled opacity even while pressed.
  if (!isEnabled()) {
    painter.setOpacity(kDisabledOpacity);
  } else if (isDown()) {
    painter.setOpacity(0.6);
  }
  // The circle sits at the left edge, centred vertically; the label starts after the spacing.
  const QRectF circle(0, (height() - kCircle) / 2, kCircle, kCircle);
  painter.setPen(QPen(c.accent, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  Symbols::paint(painter, circle.center(), QStringLiteral("plus"), 11, Symbols::Weight::medium, c.accent);
  painter.setFont(Style::smallMono());
  painter.setPen(c.accent);
  const double left = kCircle + kSpacing;
  painter.drawText(QRectF(left, 0, std::max(0.0, width() - left), height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---------------------------------------------------------------------------
// AgentOverviewRow

AgentOverviewRow::AgentOverviewRow(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 15, 0, 15);
  layout->setSpacing(10);
  dot_ = new StateDot(7, TextColor::accent, this);
  layout->addWidget(dot_, 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(4);
  nameText_ = AgentParts::text(QString(), AgentParts::nameFont(), TextColor::primary, this);
  stateText_ = AgentParts::text(QString(), Style::micro(), TextColor::muted, this);
  lines->addWidget(nameText_);
  lines->addWidget(stateText_);
  layout->addLayout(lines, 1);
  // A 29-point circle with a 12-point gear.
  settings_ = new CircleSymbolButton(QStringLiteral("gearshape"), 12, 29, this);
  settings_->setToolTip(L10n::tr("Toegang en audit"));
  layout->addWidget(settings_, 0, Qt::AlignVCenter);
}

void AgentOverviewRow::display(const vostrand::AgentRecord& agent, int usableCount) {
  // The cleaned name is also used in the settings button's accessible name.
  const QString name = cleaned(agent.name);
  nameText_->setText(name);
  const QString state = agent.enabled ? L10n::tr("Actief") : L10n::tr("Gepauzeerd");
  // The plural key is chosen by count: 1 takes the "one" key; 0 and 2 take "other".
  stateText_->setText(usableCount == 1 ? L10n::tr("agent.status.keys.one", state, usableCount)
                                       : L10n::tr("agent.status.keys.other", state, usableCount));
  // The dot is accent-coloured for an enabled agent and muted for a paused one.
  dot_->setColor(agent.enabled ? TextColor::accent : TextColor::muted);
  const QString label = L10n::tr("agent.settings.for", name);
  // Set only when it differs, as display runs for every row on each refresh.
  if (settings_->accessibleName() != label) settings_->setAccessibleName(label);
}

void AgentOverviewRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), Theme::colorsFor(this).hairline);
}

// ---------------------------------------------------------------------------
// AgentOverview

AgentOverview::AgentOverview(AgentPage& page, QWidget* parent) : AgentRouteView(page, parent) {
  // Closes the whole agents page rather than changing route.
  back_ = AgentParts::backLink(QString::fromUtf8(L10n::key("← Instellingen")), [this] { page_.close(); }, this);
  AgentParts::addToColumn(column_, back_);
  column_->addSpacing(25);

  // The second text stays empty until refresh fills in the count.
  heading_ = new BaselineRow({L10n::tr("Agenten."), AgentParts::titleFont(), TextColor::primary},
                             {QString(), Style::micro(), TextColor::muted}, 0, true, this);
  column_->addWidget(heading_);
  column_->addSpacing(24);

  banner_ = new PendingBanner(this);
  // The banner opens the add route as it is, without clearing the name or drawing a new profile as
  // the add button does.
  connect(banner_, &QAbstractButton::clicked, this, [this] { page_.navigate(AgentRoute::add()); });
  bannerBox_ = AgentParts::padded(banner_, 0, 18, this);
  column_->addWidget(bannerBox_);

  AgentParts::addToColumn(column_, AgentParts::sectionTitle(QString::fromUtf8(L10n::key("JOUW AGENTS")), this));
  column_->addSpacing(7);

  emptyBox_ = AgentParts::padded(
      new WrappedText(L10n::tr("Nog geen agents gekoppeld."), Style::smallMono(), TextColor::muted, this), 19, 19,
      this);
  column_->addWidget(emptyBox_);

  rowsBox_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  column_->addWidget(rowsBox_);

  add_ = new AddAgentButton(this);
  add_->setText(L10n::tr("Agent toevoegen"));
  connect(add_, &QAbstractButton::clicked, this, [this] {
    // The name is cleared and a new profile drawn before navigating, so the add route opens on
    // fresh state.
    page_.setAddName(QString());
    page_.drawNewProfile();
    page_.navigate(AgentRoute::add());
  });
  column_->addWidget(AgentParts::padded(add_, 20, 20, this));

  column_->addSpacing(5);
  auto* status = new QWidget(this);
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(6);
  statusDot_ = new StateDot(kDotSize, TextColor::muted, status);
  statusText_ = AgentParts::text(QString(), Style::micro(), TextColor::muted, status);
  statusLayout->addWidget(statusDot_, 0, Qt::AlignVCenter);
  statusLayout->addWidget(statusText_, 1, Qt::AlignVCenter);
  column_->addWidget(status);

  fingerprint_ = new SelectableText(QString(), Style::micro(), TextColor::muted, this);
  fingerprintBox_ = AgentParts::padded(fingerprint_, 5, 0, this);
  column_->addWidget(fingerprintBox_);
}

bool AgentOverview::showsEmptyText() const { return !emptyBox_->isHidden(); }
bool AgentOverview::showsFingerprint() const { return !fingerprintBox_->isHidden(); }

AgentOverviewRow* AgentOverview::row(const UUID& agentID) const {
  // rowIDs_ and rowOrder_ are parallel: the ID at each index belongs to the row at that index.
  for (std::size_t i = 0; i < rowIDs_.size(); ++i) {
    if (rowIDs_[i] == agentID) return rowOrder_[i];
  }
  return nullptr;
}

void AgentOverview::refresh() {
  AppModel& model = page_.model();
  const auto& agents = model.brokerAgents();
  heading_->setTexts(L10n::tr("Agenten."),
                     L10n::tr("agents.connected.heading", static_cast<long long>(agents.size())));

  const auto waiting = static_cast<long long>(model.pendingPairings().size());
  // The banner text is set even while it is hidden.
  bannerBox_->setHidden(waiting == 0);
  banner_->setText(waiting == 1 ? L10n::tr("agents.requests.one", waiting) : L10n::tr("agents.requests.other", waiting));
  // The banner's size hint depends on its text, so the layout is told it changed.
  banner_->updateGeometry();

  emptyBox_->setHidden(!agents.empty());

  // Rows keep their widgets while the same agents are listed in the same order.
  std::vector<UUID> ids;
  ids.reserve(agents.size());
  for (const auto& agent : agents) ids.push_back(agent.id);
  // The IDs are compared in order, so swapping two agents rebuilds all rows just as adding or
  // removing one does.
  if (ids != rowIDs_) {
    for (AgentOverviewRow* old : rowOrder_) AgentParts::retire(old);
    rowOrder_.clear();
    for (const auto& agent : agents) {
      auto* row = new AgentOverviewRow(rowsBox_);
      const UUID id = agent.id;
      // The access tab and the full audit filter are set before navigating, so the detail page
      // opens on the access tab with no filter.
      connect(row->settingsButton(), &QAbstractButton::clicked, this, [this, id] {
        page_.setDetailTab(AgentDetailTab::access);
        page_.setAuditFilter(AuditPresentation::allFilter());
        page_.navigate(AgentRoute::detail(id));
      });
      rowOrder_.push_back(row);
    }
    rowIDs_ = ids;
    AgentParts::arrange(rowsLayout_, std::vector<QWidget*>(rowOrder_.begin(), rowOrder_.end()));
  }
  // Expiries count against the clock at this drawing, not the model's last tick.
  const vostrand::Date now = model.clock().now();
  // Agents and rows line up index for index, since the IDs matched or the rows were just rebuilt.
  // Every row is redrawn, so a change of name, state or count shows even when the list is
  // unchanged.
  for (std::size_t i = 0; i < agents.size(); ++i) {
    rowOrder_[i]->display(agents[i], AgentRules::usableAccountCount(agents[i], model.accounts(), now));
  }

  // Adding needs a running API; the status dot and text follow the same flag.
  add_->setEnabled(model.apiRunning());
  statusDot_->setColor(model.apiRunning() ? TextColor::accent : TextColor::muted);
  statusText_->setText(model.apiRunning() ? L10n::tr("Lokaal actief") : L10n::tr("Broker niet actief"));
  const QString& fingerprint = model.agentServerFingerprint();
  // The fingerprint line shows only while the API runs and the fingerprint is not empty.
  const bool showFingerprint = model.apiRunning() && !fingerprint.isEmpty();
  fingerprintBox_->setHidden(!showFingerprint);
  if (showFingerprint) fingerprint_->setText(L10n::tr("agent.server.fingerprint", fingerprint));
}

}  // namespace pelmora
