#pragma once

#include <cstdint>

#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// One backup as the database lists it: its row id, when the server stored it,
// and the size of its sealed payload in bytes.
struct RemoteBackup {
  vostrand::UUID id;
  vostrand::Date createdAt;
  std::int64_t byteCount = 0;
  bool operator==(const RemoteBackup&) const = default;
};

}  // namespace pelmora
