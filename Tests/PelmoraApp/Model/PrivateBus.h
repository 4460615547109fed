#pragma once

// A D-Bus bus of the test's own: a dbus-daemon without service directories, so
// that no name on it is started on demand (a name that nobody owns gives
// ServiceUnknown at once) and no other test program's calls reach the test's
// services. The daemon ends with the object.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::testing {

class PrivateBus {
 public:
  PrivateBus() {
    const QString folder = QString::fromStdString(directory_.path().string());
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(folder)
                   .toUtf8());
    file.close();
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }

  ~PrivateBus() {
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(5000)) daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return !address_.isEmpty(); }
  // For other processes: their DBUS_SESSION_BUS_ADDRESS.
  const QString& address() const { return address_; }

  // A new connection of this process to the bus, closed with the bus.
  QDBusConnection connect() {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("private-bus-%1").arg(++counter);
    connections_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

  // Whether `name` has an owner on this bus now.
  bool hasOwner(const QString& name) {
    if (!watcher_) watcher_ = std::make_unique<QDBusConnection>(connect());
    return watcher_->interface()->isServiceRegistered(name);
  }

  // Waits until `name` has an owner (or, with `owned` false, none).
  bool waitForOwner(const QString& name, bool owned = true) {
    return waitUntil([&] { return hasOwner(name) == owned; });
  }

 private:
  TemporaryDirectory directory_;
  QProcess daemon_;
  QString address_;
  QStringList connections_;
  std::unique_ptr<QDBusConnection> watcher_;
};

}  // namespace pelmora::testing
