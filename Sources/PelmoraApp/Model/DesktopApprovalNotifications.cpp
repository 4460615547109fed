#include "PelmoraApp/Model/DesktopApprovalNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

using vostrand::UUID;

namespace {

constexpr char service[] = "org.freedesktop.Notifications";
constexpr char path[] = "/org/freedesktop/Notifications";
constexpr char interface[] = "org.freedesktop.Notifications";
// A server being started by the bus can take a moment; one that hangs must not
// keep the request from coming forward in the window.
constexpr int callTimeoutMs = 10'000;

QDBusMessage serverCall(const QString& destination, const char* method) {
  return QDBusMessage::createMethodCall(destination, QString::fromLatin1(path), QString::fromLatin1(interface),
                                        QString::fromLatin1(method));
}

}  // namespace

DesktopApprovalNotifications::DesktopApprovalNotifications(QDBusConnection bus, SessionLockCheck sessionLocked,
                                                           QObject* parent)
    : QObject(parent), bus_(std::move(bus)), sessionLocked_(std::move(sessionLocked)) {
  if (!bus_.isConnected()) return;
  // Connected through the service's name, the bus and QtDBus deliver these
  // signals only from the name's current owner; the slots also check that the
  // owner is the one that posted the notification.
  bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
               QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString, QDBusMessage)));
  bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
               QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint, QDBusMessage)));
  auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(service), bus_,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopApprovalNotifications::serverChanged);
}

DesktopApprovalNotifications::~DesktopApprovalNotifications() {
  for (const auto& entry : posted_) close(entry.second);
}

QString DesktopApprovalNotifications::identifier(const UUID& id) {
  return notificationPrefix + QString::fromStdString(id.uuidString());
}

void DesktopApprovalNotifications::notify(const UUID& id, const QString& question, std::function<bool()> isCurrent,
                                          std::function<void(bool delivered)> completion) {
  if (!isCurrent) return;
  const QDBusMessage call = serverCall(QString::fromLatin1(service), "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, id, question, isCurrent = std::move(isCurrent),
           completion = std::move(completion)](QDBusPendingCallWatcher* finished) mutable {
            finished->deleteLater();
            if (!isCurrent()) return;
            const QDBusMessage reply = finished->reply();
            const QStringList capabilities =
                reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList() : QStringList();
            // Without actions the user cannot answer here, and without a body
            // the user would not see what an allow would give away: the window
            // is the place for this request then.
            if (!capabilities.contains(QStringLiteral("actions")) || !capabilities.contains(QStringLiteral("body"))) {
              if (completion) completion(false);
              return;
            }
            // Agent and account names must reach the user as text, never as a
            // link or an image.
            const QString body =
                capabilities.contains(QStringLiteral("body-markup")) ? question.toHtmlEscaped() : question;
            post(id, body, std::move(isCurrent), std::move(completion));
          });
}

void DesktopApprovalNotifications::post(const UUID& id, const QString& body, std::function<bool()> isCurrent,
                                        std::function<void(bool delivered)> completion) {
  const QString key = identifier(id);
  const auto previous = posted_.find(key);
  const uint replaces = previous == posted_.end() ? 0 : previous->second.serverID;

  const QStringList actions{openActionID, L10n::tr("Open Pelmora"), allowActionID, L10n::tr("Sta één keer toe"),
                            denyActionID, L10n::tr("Weiger")};
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), categoryID);
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pelmora"));

  QDBusMessage call = serverCall(QString::fromLatin1(service), "Notify");
  call << QStringLiteral("Pelmora") << replaces << QString() << L10n::tr("Pelmora") << body << actions << hints
       << static_cast<int>(serverExpiryMs);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, id, key, isCurrent = std::move(isCurrent),
           completion = std::move(completion)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusMessage reply = finished->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
              if (isCurrent() && completion) completion(false);
              return;
            }
            // The reply's sender is the server that holds the notification.
            posted_[key] = Posted{reply.arguments().at(0).toUInt(), reply.service()};
            if (!isCurrent()) {
              // Answered or expired while this was being posted.
              dismiss(id);
              return;
            }
            if (completion) completion(true);
          });
}

void DesktopApprovalNotifications::dismiss(const UUID& id) {
  const auto entry = posted_.find(identifier(id));
  if (entry == posted_.end()) return;
  close(entry->second);
  posted_.erase(entry);
}

void DesktopApprovalNotifications::close(const Posted& posted) {
  // Addressed to the server that posted it: another one may use the same id.
  QDBusMessage call = serverCall(posted.server, "CloseNotification");
  call << posted.serverID;
  bus_.send(call);
}

std::map<QString, DesktopApprovalNotifications::Posted>::iterator DesktopApprovalNotifications::find(
    uint serverID, const QString& sender) {
  for (auto entry = posted_.begin(); entry != posted_.end(); ++entry) {
    if (entry->second.serverID == serverID && entry->second.server == sender) return entry;
  }
  return posted_.end();
}

void DesktopApprovalNotifications::actionInvoked(uint serverID, const QString& action, const QDBusMessage& message) {
  const auto entry = find(serverID, message.service());
  if (entry == posted_.end()) return;
  const std::optional<UUID> id = UUID::parse(entry->first.mid(notificationPrefix.size()).toStdString());
  if (!id) return;

  if (action == openActionID) {
    if (openApproval) openApproval(*id);
  } else if (action == denyActionID) {
    if (decideApproval) decideApproval(*id, false);
  } else if (action == allowActionID) {
    // The allow needs the user at an unlocked screen: on a locked one (a
    // notification server may still take input there) it only opens the
    // approval in the window, behind the lock.
    auto decide = [weak = QPointer<DesktopApprovalNotifications>(this), id = *id](bool locked) {
      if (!weak) return;
      if (locked) {
        if (weak->openApproval) weak->openApproval(id);
      } else if (weak->decideApproval) {
        weak->decideApproval(id, true);
      }
    };
    if (sessionLocked_) {
      sessionLocked_(std::move(decide));
    } else {
      decide(true);
    }
  }
}

void DesktopApprovalNotifications::notificationClosed(uint serverID, uint, const QDBusMessage& message) {
  const auto entry = find(serverID, message.service());
  if (entry != posted_.end()) posted_.erase(entry);
}

void DesktopApprovalNotifications::serverChanged(const QString&, const QString&, const QString& newOwner) {
  // A server that went away took its notifications along; a new one knows
  // nothing of them and may hand out the same ids.
  std::erase_if(posted_, [&](const auto& entry) { return entry.second.server != newOwner; });
}

}  // namespace pelmora
