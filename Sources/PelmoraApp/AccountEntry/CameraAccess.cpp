#include "PelmoraApp/AccountEntry/CameraAccess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pelmora {

VideoDeviceAccess::VideoDeviceAccess(QString deviceDirectory) : deviceDirectory_(std::move(deviceDirectory)) {}

void VideoDeviceAccess::requestAccess(std::function<void(bool granted)> answer) {
  // Opening a device node can take a moment (a camera powering up); the
  // window keeps painting meanwhile.
  (void)QtConcurrent::run([directory = deviceDirectory_, answer = std::move(answer)] { answer(probe(directory)); });
}

bool VideoDeviceAccess::probe(const QString& deviceDirectory) {
  static const QRegularExpression node(QStringLiteral("^video[0-9]+$"));
  const QStringList names = QDir(deviceDirectory).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  bool sawNode = false;
  for (const QString& name : names) {
    if (!node.match(name).hasMatch()) continue;
    sawNode = true;
    const QByteArray path = QFile::encodeName(deviceDirectory + u'/' + name);
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EACCES && errno != EPERM) return true;
  }
  // Without any node there is nothing to refuse: the capture then finds no camera.
  return !sawNode;
}

}  // namespace pelmora
