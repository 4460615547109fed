/*
 * Hands work to the application object's thread through Qt's queued invocation. Both functions
 * treat a missing application as having no main thread: posted work is dropped and isCurrent
 * answers false.
 */
#include "PelmoraApp/Model/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace pelmora::MainThread {

void post(std::function<void()> work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return;
  QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool isCurrent() {
  QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

}  // namespace pelmora::MainThread
