#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

#include "PelmoraApp/Model/ApprovalNotifications.h"

class QDBusMessage;

namespace pelmora {

// Approval notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Each notification carries
// the allow-once and deny actions and the body click ("default"), which opens
// the approval in the window. Nothing here blocks: every call to the server is
// asynchronous, and the model's isCurrent() is asked again after each reply.
//
// Safety: the question is escaped for servers that render markup; actions count
// only from the server that posted the notification, still owning the service's
// name, and only for notifications this object posted and still tracks; allow
// counts only while the session is unlocked, and otherwise opens the approval
// in the window instead.
class DesktopApprovalNotifications final : public QObject, public ApprovalNotifications {
  Q_OBJECT

 public:
  // Answers, once and later on the main thread, whether the session is locked.
  using SessionLockCheck = std::function<void(std::function<void(bool locked)> reply)>;

  static inline const QString notificationPrefix = QStringLiteral("agent-approval-");
  static inline const QString categoryID = QStringLiteral("agent-code-approval");
  static inline const QString allowActionID = QStringLiteral("agent-code-allow-once");
  static inline const QString denyActionID = QStringLiteral("agent-code-deny");
  // The action of a click on the notification itself.
  static inline const QString openActionID = QStringLiteral("default");
  // How long the server keeps a notification on its own: an approval cannot be
  // answered after that, and a notification left behind by a Pelmora that
  // ended goes away.
  static constexpr int serverExpiryMs = 60'000;

  // Talks to the notification server on `bus`; `sessionLocked` is asked before
  // an allow from a notification counts.
  DesktopApprovalNotifications(QDBusConnection bus, SessionLockCheck sessionLocked, QObject* parent = nullptr);
  // Takes this process's approval notifications off the screen.
  ~DesktopApprovalNotifications() override;

  void notify(const vostrand::UUID& id, const QString& question, std::function<bool()> isCurrent,
              std::function<void(bool delivered)> completion) override;
  void dismiss(const vostrand::UUID& id) override;

  // The identifier of a request's notification: the prefix and the upper-case UUID.
  static QString identifier(const vostrand::UUID& id);

 private slots:
  void actionInvoked(uint serverID, const QString& action, const QDBusMessage& message);
  void notificationClosed(uint serverID, uint reason, const QDBusMessage& message);
  void serverChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

 private:
  // A notification on the server: its id there and the server's unique bus name.
  struct Posted {
    uint serverID = 0;
    QString server;
  };

  void post(const vostrand::UUID& id, const QString& body, std::function<bool()> isCurrent,
            std::function<void(bool delivered)> completion);
  void close(const Posted& posted);
  // The tracked notification with this server id from this sender, or end().
  std::map<QString, Posted>::iterator find(uint serverID, const QString& sender);

  QDBusConnection bus_;
  SessionLockCheck sessionLocked_;
  // By identifier.
  std::map<QString, Posted> posted_;
};

}  // namespace pelmora
