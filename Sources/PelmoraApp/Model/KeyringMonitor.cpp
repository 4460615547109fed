#include "PelmoraApp/Model/KeyringMonitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace pelmora {
namespace {

constexpr char secretsService[] = "org.freedesktop.secrets";
constexpr char secretsPath[] = "/org/freedesktop/secrets";
constexpr char serviceInterface[] = "org.freedesktop.Secret.Service";
constexpr char promptInterface[] = "org.freedesktop.Secret.Prompt";

}  // namespace

KeyringMonitor::KeyringMonitor(QObject* parent) : QObject(parent) {}

void KeyringMonitor::watchDesktop() { watch(QDBusConnection::sessionBus()); }

void KeyringMonitor::watch(const QDBusConnection& bus) {
  bus_ = bus;
  QDBusConnection connection = bus;
  if (!connection.isConnected()) return;
  // Signals count only from the daemon that owns the service's name.
  for (const char* signal : {"CollectionChanged", "CollectionCreated", "CollectionDeleted"}) {
    connection.connect(secretsService, secretsPath, serviceInterface, QString::fromLatin1(signal), this,
                       SLOT(collectionChanged()));
  }
  // A daemon that takes the service over may hold what the last one could not
  // give; a prompt of the last one is gone with it.
  auto* daemons = new QDBusServiceWatcher(secretsService, connection, QDBusServiceWatcher::WatchForRegistration, this);
  connect(daemons, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    if (unlocking_) {
      finishUnlock();
    } else {
      emit changed();
    }
  });
}

void KeyringMonitor::collectionChanged() { emit changed(); }

void KeyringMonitor::requestUnlock() {
  if (unlocking_) return;
  unlocking_ = true;
  if (!bus_ || !bus_->isConnected()) {
    // Ends in a later turn, as a request that asks the service does.
    QMetaObject::invokeMethod(this, [this] { finishUnlock(); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(secretsService, secretsPath, serviceInterface, QStringLiteral("ReadAlias"));
  call << QStringLiteral("default");
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusMessage answer = finished->reply();
    const QString collection = answer.type() == QDBusMessage::ReplyMessage
                                   ? answer.arguments().value(0).value<QDBusObjectPath>().path()
                                   : QString();
    // No default collection: there is nothing to unlock.
    if (collection.isEmpty() || collection == QStringLiteral("/")) return finishUnlock();
    unlock(collection);
  });
}

void KeyringMonitor::unlock(const QString& collection) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(secretsService, secretsPath, serviceInterface, QStringLiteral("Unlock"));
  call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusMessage answer = finished->reply();
    const QString prompt = answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 2
                               ? answer.arguments().at(1).value<QDBusObjectPath>().path()
                               : QString();
    // "/": unlocked without asking anyone.
    if (prompt.isEmpty() || prompt == QStringLiteral("/")) return finishUnlock();
    showPrompt(prompt);
  });
}

void KeyringMonitor::showPrompt(const QString& prompt) {
  prompt_ = prompt;
  bus_->connect(secretsService, prompt, promptInterface, QStringLiteral("Completed"), this,
                SLOT(promptCompleted()));
  QDBusMessage call = QDBusMessage::createMethodCall(secretsService, prompt, promptInterface, QStringLiteral("Prompt"));
  // No parent window to name: the desktop places its prompt itself.
  call << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    // A prompt that cannot be shown ends here; one that is shown ends with
    // its Completed signal.
    if (finished->isError()) finishUnlock();
  });
}

// Unlocked or dismissed: what changed is read again either way.
void KeyringMonitor::promptCompleted() { finishUnlock(); }

void KeyringMonitor::finishUnlock() {
  if (!unlocking_) return;
  unlocking_ = false;
  if (!prompt_.isEmpty()) {
    bus_->disconnect(secretsService, prompt_, promptInterface, QStringLiteral("Completed"), this,
                     SLOT(promptCompleted()));
    prompt_.clear();
  }
  emit changed();
}

}  // namespace pelmora
