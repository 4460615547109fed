#pragma once

#include <QString>

#include <functional>

#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// The desktop notifications through which the user answers an agent's code
// request without opening the window. Everything runs on the main thread.
class ApprovalNotifications {
 public:
  virtual ~ApprovalNotifications() = default;

  // The notification of a request was clicked; the model sets this at start-up.
  std::function<void(const vostrand::UUID& id)> openApproval;
  // The allow-once (true) or deny (false) action was chosen; set at start-up.
  std::function<void(const vostrand::UUID& id, bool approved)> decideApproval;

  // Posts the notification for request `id` with `question` as its body.
  // Finishes later on the main thread: completion(true) once delivered,
  // completion(false) when it could not be shown; neither once isCurrent()
  // answers false.
  virtual void notify(const vostrand::UUID& id, const QString& question, std::function<bool()> isCurrent,
                      std::function<void(bool delivered)> completion) = 0;
  // Removes the notification of request `id`, if it is there.
  virtual void dismiss(const vostrand::UUID& id) = 0;
};

}  // namespace pelmora
