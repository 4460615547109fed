#pragma once

#include <cstdint>

namespace pelmora::testing {

// A port on 127.0.0.1 that was free a moment ago: bound, then released, so
// nothing listens on it until the test puts something there.
std::uint16_t freeLoopbackPort();

}  // namespace pelmora::testing
