#include "PelmoraApp/CloudBackup/CloudNewProjectForm.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/SafeDisplay.h"

namespace pelmora {

namespace {

// Organisation names come from the provider: cleaned, and never looked up.
constexpr int kOrganizationNameLimit = 160;

QList<AppSelectOption> organizationOptions(const std::vector<SupabaseOrganization>& organizations) {
  QList<AppSelectOption> options;
  for (const SupabaseOrganization& organization : organizations) {
    options.append({QVariant(QString::fromStdString(organization.slug)),
                    SafeDisplay::text(QString::fromStdString(organization.name), kOrganizationNameLimit), false});
  }
  return options;
}

QWidget* row(QWidget* parent, QHBoxLayout*& layout) {
  auto* widget = new QWidget(parent);
  layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return widget;
}

}  // namespace

const QList<AppSelectOption>& CloudNewProjectForm::regionOptions() {
  static const QList<AppSelectOption> options{
      {QVariant(QStringLiteral("emea")), QString::fromUtf8(L10n::key("Europa")), true},
      {QVariant(QStringLiteral("americas")), QString::fromUtf8(L10n::key("Amerika")), true},
      {QVariant(QStringLiteral("apac")), QString::fromUtf8(L10n::key("Azië-Pacific")), true},
  };
  return options;
}

CloudNewProjectForm::CloudNewProjectForm(CloudBackupPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // 01: the access token.
  layout->addWidget(CloudBackupPage::sectionHeading(L10n::key("01  SUPABASE-TOEGANG"), this), 0, Qt::AlignLeft);
  token_ = new AppTextField(AppTextField::Kind::masked, [] { return L10n::tr("Personal access token"); }, this);
  layout->addWidget(CloudBackupPage::spaced(token_, 12, 12, this));
  layout->addWidget(new Hairline(this));
  QHBoxLayout* links = nullptr;
  QWidget* linkRow = row(this, links);
  tokenLink_ = CloudBackupPage::smallAction(
      L10n::key("Maak een token ↗"), [] { QDesktopServices::openUrl(CloudBackupPage::tokensPageURL()); }, linkRow,
      true);
  links->addWidget(tokenLink_);
  links->addStretch(1);
  load_ = new LiveButton(
      [this] { return page_.loadingOrganizations() ? L10n::tr("Laden…") : L10n::tr("Laad organisaties ↗"); },
      Style::micro(), TextColor::accent, linkRow);
  connect(load_, &QAbstractButton::clicked, this, [this] { page_.loadOrganizations(); });
  links->addWidget(load_);
  layout->addWidget(CloudBackupPage::spaced(linkRow, 10, 0, this));

  // 02: the project.
  layout->addSpacing(26);
  layout->addWidget(CloudBackupPage::sectionHeading(L10n::key("02  PROJECT"), this), 0, Qt::AlignLeft);
  layout->addSpacing(6);
  organizations_ = new AppSelect(
      Binding<QVariant>{[this] { return QVariant(page_.organizationSlug()); },
                        [this](const QVariant& value) { page_.setOrganizationSlug(value.toString()); }},
      QString::fromUtf8(L10n::key("Organisatie")), {}, true, this);
  organizationsBox_ = CloudBackupPage::spaced(organizations_, 6, 6, this);
  layout->addWidget(organizationsBox_);
  slug_ = new AppTextField(AppTextField::Kind::plain, [] { return L10n::tr("Organisatie-slug"); }, this);
  slugBox_ = CloudBackupPage::spaced(slug_, 6, 12, this);
  layout->addWidget(slugBox_);
  layout->addWidget(new Hairline(this));
  name_ = new AppTextField(AppTextField::Kind::plain, [] { return L10n::tr("Projectnaam"); }, this);
  layout->addWidget(CloudBackupPage::spaced(name_, 12, 12, this));
  layout->addWidget(new Hairline(this));
  region_ = new AppSelect(Binding<QVariant>{[this] { return QVariant(page_.region()); },
                                            [this](const QVariant& value) { page_.setRegion(value.toString()); }},
                          QString::fromUtf8(L10n::key("Regio")), regionOptions(), true, this);
  layout->addWidget(CloudBackupPage::spaced(region_, 8, 8, this));
  layout->addWidget(new Hairline(this));
  QHBoxLayout* passwordLayout = nullptr;
  QWidget* passwordRow = row(this, passwordLayout);
  password_ = new AppTextField(AppTextField::Kind::masked,
                               [] { return L10n::tr("Databasewachtwoord · minstens 12 tekens"); }, passwordRow);
  passwordLayout->addWidget(password_, 1);
  generate_ = CloudBackupPage::smallAction(L10n::key("Genereer ↗"), [this] { page_.generateDatabasePassword(); },
                                           passwordRow, true);
  passwordLayout->addWidget(generate_);
  layout->addWidget(CloudBackupPage::spaced(passwordRow, 12, 12, this));
  layout->addWidget(new Hairline(this));
  layout->addSpacing(14);
  layout->addWidget(CloudBackupPage::caption(
      L10n::key("Supabase kan kosten rekenen voor een nieuw project. Het tijdelijke toegangstoken wordt niet bewaard."),
      this));

  status_ = new LiveText([this] { return page_.projectStatus() ? L10n::tr(*page_.projectStatus()) : QString(); },
                         Style::micro(), TextColor::accent, nullptr);
  status_->setWordWrap(true);
  statusBox_ = CloudBackupPage::spaced(status_, 14, 0, this);
  layout->addWidget(statusBox_);

  create_ = new LiveButton(
      [this] {
        return page_.creatingProject() ? L10n::tr("Project wordt aangemaakt…") : L10n::tr("Maak project en verbind ↗");
      },
      Style::smallMono(), TextColor::accent, nullptr);
  connect(create_, &QAbstractButton::clicked, this, [this] { page_.createProject(); });
  layout->addWidget(CloudBackupPage::spaced(create_, 22, 0, this));

  createdBox_ = new QWidget(this);
  {
    QHBoxLayout* created = nullptr;
    QWidget* createdRow = row(createdBox_, created);
    projectLink_ = CloudBackupPage::smallAction(
        L10n::key("Open project in Supabase ↗"),
        [this] {
          if (const auto url = page_.projectPageURL()) QDesktopServices::openUrl(*url);
        },
        createdRow, true);
    created->addWidget(projectLink_);
    created->addStretch(1);
    retry_ = CloudBackupPage::smallAction(
        L10n::key("Probeer verbinding opnieuw ↗"), [this] { page_.model().connectCloud(page_.connectionURL()); },
        createdRow, true);
    created->addWidget(retry_);
    auto* box = new QVBoxLayout(createdBox_);
    box->setContentsMargins(0, 14, 0, 0);
    box->setSpacing(0);
    box->addWidget(createdRow);
  }
  layout->addWidget(createdBox_);

  connect(token_, &QLineEdit::textEdited, this, [this](const QString& text) { page_.setManagementToken(text); });
  connect(slug_, &QLineEdit::textEdited, this, [this](const QString& text) { page_.setOrganizationSlug(text); });
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { page_.setProjectName(text); });
  connect(password_, &QLineEdit::textEdited, this,
          [this](const QString& text) { page_.setDatabasePassword(text); });
  connect(&page, &CloudBackupPage::stateChanged, this, &CloudNewProjectForm::refresh);
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &CloudNewProjectForm::refresh);
  refresh();
}

void CloudNewProjectForm::refresh() {
  token_->showText(page_.managementToken());
  slug_->showText(page_.organizationSlug());
  name_->showText(page_.projectName());
  password_->showText(page_.databasePassword());

  const bool listed = !page_.organizations().empty();
  organizations_->setOptions(organizationOptions(page_.organizations()));
  if (!listed) organizations_->setExpanded(false);
  organizationsBox_->setVisible(listed);
  slugBox_->setVisible(!listed);
  region_->update();
  region_->field()->update();

  load_->refresh();
  load_->setEnabled(page_.canLoadOrganizations());
  status_->refresh();
  statusBox_->setVisible(page_.projectStatus().has_value());
  create_->refresh();
  create_->setEnabled(page_.canCreateProject());
  createdBox_->setVisible(page_.createdProjectRef().has_value());
  projectLink_->setVisible(page_.projectPageURL().has_value());
  retry_->setVisible(!page_.connectionURL().isEmpty());
}

}  // namespace pelmora
