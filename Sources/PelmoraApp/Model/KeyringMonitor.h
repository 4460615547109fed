#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace pelmora {

// The user's keyring as the desktop offers it beyond its items (which the
// vault reads and writes): the desktop's own prompt to unlock it, and word
// whenever what can be read in it may have changed.
class KeyringMonitor : public QObject {
  Q_OBJECT

 public:
  explicit KeyringMonitor(QObject* parent = nullptr);

  // Listens to the Secret Service on the session bus.
  void watchDesktop();
  // Listens to the Secret Service on `bus`.
  void watch(const QDBusConnection& bus);

  // Asks the service to unlock its default collection, which holds the
  // accounts, through the desktop's own unlock prompt when it needs one.
  // Returns at once and never blocks; `changed` follows when the request has
  // ended, however it ended (a prompt that cannot be shown ends it at once).
  // A request while one is under way adds nothing.
  virtual void requestUnlock();

 signals:
  // A collection was unlocked, locked, made or removed, another keyring daemon
  // took the service over, or an unlock request ended.
  void changed();

 private slots:
  void collectionChanged();
  void promptCompleted();

 private:
  void unlock(const QString& collection);
  void showPrompt(const QString& prompt);
  void finishUnlock();

  std::optional<QDBusConnection> bus_;
  bool unlocking_ = false;
  QString prompt_;
};

}  // namespace pelmora
