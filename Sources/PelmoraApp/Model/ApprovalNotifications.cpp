/*
 * Shows nothing. On a later main-thread turn it reports a request that is still current as not
 * delivered, so that request is answered in the window.
 */
#include "PelmoraApp/Model/ApprovalNotifications.h"

#include "PelmoraApp/Model/MainThread.h"

namespace pelmora {

void NoApprovalNotifications::notify(const vostrand::UUID&, const QString&, std::function<bool()> isCurrent,
                                     std::function<void(bool)> completion) {
  MainThread::post([isCurrent = std::move(isCurrent), completion = std::move(completion)] {
    if (isCurrent && isCurrent() && completion) completion(false);
  });
}

}  // namespace pelmora
