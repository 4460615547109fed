#include "PelmoraApp/Shell/PelmoraApplication.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "PelmoraApp/CloudBackup/PostgresCloudBackupDatabase.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/ApprovalNotifications.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Shell/MainWindow.h"
#include "PelmoraApp/Shell/PasswordSheet.h"
#include "PelmoraApp/Shell/WidgetMainWindowPresenter.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora {

namespace {

// What a second start calls on the running application.
class InstanceActivator : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.pelmora.Pelmora.Application")

 public:
  explicit InstanceActivator(PelmoraApplication* application) : QObject(application), application_(application) {}

 public slots:
  Q_SCRIPTABLE void Activate() { application_->openMainWindow(); }

 private:
  PelmoraApplication* application_;
};

}  // namespace

PelmoraApplication::PelmoraApplication() : PelmoraApplication(Options{}) {}

PelmoraApplication::PelmoraApplication(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

PelmoraApplication::~PelmoraApplication() {
  if (preparing_.joinable()) preparing_.join();
  delete tray_;
  tray_ = nullptr;
  delete window_.data();
  model_.reset();
  if (ownsBusName_) QDBusConnection::sessionBus().unregisterService(QString::fromLatin1(kBusName));
}

bool PelmoraApplication::launch() {
  if (options_.singleInstance && !claimInstance()) return false;
  // A fresh process learns which keychain item is which before its first
  // read of every account; that goes on beside the window's first paint.
  vostrand::Vault& vault = options_.model.vault ? *options_.model.vault : vostrand::Vault::shared();
  preparing_ = std::thread([&vault] { vault.prepare(); });
  // Closing the window leaves the application in the tray (or, without a tray,
  // running for its agents until it is quit or started again).
  QApplication::setQuitOnLastWindowClosed(false);

  // The approval notifications come first, before anything can ask for approval
  // (without a factory the model posts through the desktop's notification server).
  notifications_ = options_.notifications ? options_.notifications() : nullptr;

  Theme::shared();
  Motion::shared();

  AppModel::Dependencies dependencies = options_.model;
  if (!dependencies.notifications) dependencies.notifications = notifications_.get();
  if (!dependencies.cloudDatabase) dependencies.cloudDatabase = std::make_shared<PostgresCloudBackupDatabase>();
  if (!dependencies.windowPresenter) {
    presenter_ = std::make_unique<WidgetMainWindowPresenter>();
    dependencies.windowPresenter = presenter_.get();
  }
  if (!dependencies.ownerAuthenticator && !dependencies.passwordPrompt) {
    passwordPrompt_ = std::make_unique<PasswordSheetPrompt>([this] { return window_.data(); });
    dependencies.passwordPrompt = passwordPrompt_.get();
  }
  model_ = std::make_unique<AppModel>(std::move(dependencies));

  window_ = new MainWindow(*model_, options_.pages, options_.ownTitleBar);
  tray_ = new TrayIcon(*model_, options_.desktop);
  connect(tray_, &TrayIcon::openWindowRequested, this, &PelmoraApplication::openMainWindow);

  window_->show();
  return true;
}

void PelmoraApplication::openMainWindow() {
  if (window_) window_->reveal();
}

bool PelmoraApplication::claimInstance() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return true;  // no session bus: nothing to share one instance through
  const QString name = QString::fromLatin1(kBusName);
  if (bus.registerService(name)) {
    ownsBusName_ = true;
    bus.registerObject(QString::fromLatin1(kBusPath), new InstanceActivator(this),
                       QDBusConnection::ExportScriptableSlots);
    return true;
  }
  if (!bus.interface() || !bus.interface()->isServiceRegistered(name)) return true;
  QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kBusPath),
                                                     QStringLiteral("org.pelmora.Pelmora.Application"),
                                                     QStringLiteral("Activate"));
  bus.call(call, QDBus::Block, 5000);
  return false;
}

}  // namespace pelmora

#include "PelmoraApplication.moc"
