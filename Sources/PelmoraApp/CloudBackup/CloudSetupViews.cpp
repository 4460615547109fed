#include "PelmoraApp/CloudBackup/CloudSetupViews.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "PelmoraApp/CloudBackup/CloudNewProjectForm.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

namespace {

QVBoxLayout* column(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

// ---------------------------------------------------------------------------
// CloudChoiceRow

CloudChoiceRow::CloudChoiceRow(const char* titleKey, const char* detailKey, std::function<void()> action,
                               QWidget* parent)
    : AppPlainButton(parent), titleKey_(titleKey), detailKey_(detailKey) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    updateGeometry();
    update();
  });
}

QString CloudChoiceRow::titleText() const { return L10n::tr(QString::fromUtf8(titleKey_)); }

QString CloudChoiceRow::detailText() const { return L10n::tr(QString::fromUtf8(detailKey_)); }

QSize CloudChoiceRow::sizeHint() const {
  const QFontMetricsF title(Style::smallMono());
  const QFontMetricsF detail(Style::micro());
  const double width = std::max(title.horizontalAdvance(titleText()), detail.horizontalAdvance(detailText()));
  const double height = kVerticalPadding + title.height() + kSpacing + detail.height() + kVerticalPadding;
  return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

QSize CloudChoiceRow::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void CloudChoiceRow::paintControl(QPainter& painter) {
  const ThemeColors c = colors();
  if (isDown()) painter.setOpacity(0.6);
  const QFontMetricsF title(Style::smallMono());
  const QFontMetricsF detail(Style::micro());
  const double w = width();
  painter.setFont(Style::smallMono());
  painter.setPen(c.text);
  painter.drawText(QRectF(0, kVerticalPadding, w, title.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   title.elidedText(titleText(), Qt::ElideRight, w));
  painter.setFont(Style::micro());
  painter.setPen(c.muted);
  painter.drawText(QRectF(0, kVerticalPadding + title.height() + kSpacing, w, detail.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, detail.elidedText(detailText(), Qt::ElideRight, w));
  painter.setOpacity(1);
  painter.fillRect(QRectF(0, height() - 1, w, 1), c.hairline);
}

// ---------------------------------------------------------------------------
// CloudDatabaseChoice

CloudDatabaseChoice::CloudDatabaseChoice(CloudBackupPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  AppModel& model = page.model();
  QVBoxLayout* layout = column(this);

  pending_ = new QWidget(this);
  {
    QVBoxLayout* block = column(pending_);
    block->addWidget(CloudBackupPage::sectionHeading(L10n::key("PROJECT AANGEMAAKT"), pending_), 0, Qt::AlignLeft);
    block->addSpacing(9);
    // A host and database name: shown as they are, never looked up.
    pendingName_ = new PaintedText(QString(), Style::smallMono(), TextColor::primary, pending_);
    block->addWidget(pendingName_);
    block->addSpacing(11);
    connectPending_ = CloudBackupPage::action(L10n::key("Probeer verbinden ↗"),
                                              [&model] { model.connectPendingCloudConnection(); }, pending_);
    block->addWidget(connectPending_, 0, Qt::AlignLeft);
    block->addSpacing(12);
    copyPending_ = CloudBackupPage::smallAction(L10n::key("Kopieer verbindingsstring ↗"),
                                                [&model] { model.copyPendingCloudConnection(); }, pending_);
    block->addWidget(copyPending_, 0, Qt::AlignLeft);
    block->addSpacing(22);
    block->addWidget(new Hairline(pending_));
    block->addSpacing(24);
  }
  layout->addWidget(pending_);

  layout->addWidget(CloudBackupPage::sectionHeading(L10n::key("VERBINDEN"), this), 0, Qt::AlignLeft);
  layout->addSpacing(9);
  existing_ = new CloudChoiceRow(L10n::key("Bestaande PostgreSQL of Supabase"),
                                 L10n::key("Ook voor een eerder gemaakte backuptabel"),
                                 [&page] { page.setSetup(CloudBackupPage::CloudSetup::existing); }, this);
  layout->addWidget(existing_);
  newProject_ = new CloudChoiceRow(L10n::key("Nieuw Supabase-project"),
                                   L10n::key("Maak automatisch een project en tabel aan"),
                                   [&page] { page.setSetup(CloudBackupPage::CloudSetup::newProject); }, this);
  layout->addWidget(newProject_);
  layout->addSpacing(19);
  layout->addWidget(CloudBackupPage::caption(
      L10n::key("De database bewaart alleen versleutelde backups. Bewaar je herstelsleutel apart."), this));

  connect(&model, &AppModel::cloudPendingConnectionNameChanged, this, &CloudDatabaseChoice::refresh);
  connect(&model, &AppModel::cloudBusyChanged, this, &CloudDatabaseChoice::refresh);
  refresh();
}

void CloudDatabaseChoice::refresh() {
  const AppModel& model = page_.model();
  const auto& name = model.cloudPendingConnectionName();
  pending_->setVisible(name.has_value());
  pendingName_->setText(name.value_or(QString()));
  connectPending_->setEnabled(!model.cloudBusy());
}

// ---------------------------------------------------------------------------
// CloudExistingDatabaseForm

CloudExistingDatabaseForm::CloudExistingDatabaseForm(CloudBackupPage& page, QWidget* parent)
    : QWidget(parent), page_(page) {
  AppModel& model = page.model();
  QVBoxLayout* layout = column(this);
  layout->addWidget(CloudBackupPage::sectionHeading(L10n::key("POSTGRESQL-VERBINDING"), this), 0, Qt::AlignLeft);
  field_ = new AppTextField(AppTextField::Kind::masked,
                            [] { return L10n::tr("postgresql://gebruiker:wachtwoord@host:5432/postgres"); }, this);
  field_->setText(page.connectionURL());
  layout->addWidget(CloudBackupPage::spaced(field_, 14, 14, this));
  layout->addWidget(new Hairline(this));
  layout->addSpacing(13);
  layout->addWidget(CloudBackupPage::caption(
      L10n::key("Plak de URI uit Supabase → Connect → Session pooler, of die van je eigen PostgreSQL-server. TLS staat aan voor externe servers."),
      this));
  layout->addSpacing(7);
  layout->addWidget(CloudBackupPage::caption(
      L10n::key("Voor een eigen CA-certificaat: voeg sslrootcert=/absoluut/pad toe aan de URI."), this));
  layout->addSpacing(24);
  // Exactly as typed: the model trims and checks it.
  connect_ = CloudBackupPage::action(L10n::key("Verbind database ↗"),
                                     [&page] { page.model().connectCloud(page.connectionURL()); }, this);
  layout->addWidget(connect_, 0, Qt::AlignLeft);

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { page_.setConnectionURL(text); });
  connect(&page, &CloudBackupPage::stateChanged, this, &CloudExistingDatabaseForm::refresh);
  connect(&model, &AppModel::cloudBusyChanged, this, &CloudExistingDatabaseForm::refresh);
  refresh();
}

void CloudExistingDatabaseForm::refresh() {
  field_->showText(page_.connectionURL());
  connect_->setEnabled(!page_.connectionURL().trimmed().isEmpty() && !page_.model().cloudBusy());
}

// ---------------------------------------------------------------------------
// CloudSetupPage

CloudSetupPage::CloudSetupPage(CloudBackupPage& page, CloudBackupPage::CloudSetup setup, QWidget* parent)
    : QWidget(parent) {
  QVBoxLayout* layout = column(this);
  back_ = CloudBackupPage::action(L10n::key("← Database kiezen"), [&page] { page.setSetup(std::nullopt); }, this);
  layout->addWidget(back_, 0, Qt::AlignLeft);
  layout->addSpacing(21);
  if (setup == CloudBackupPage::CloudSetup::newProject) {
    form_ = new CloudNewProjectForm(page, this);
  } else {
    form_ = new CloudExistingDatabaseForm(page, this);
  }
  layout->addWidget(form_);
}

}  // namespace pelmora
