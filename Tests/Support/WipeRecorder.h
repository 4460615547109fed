#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora::testing {

// Keeps a copy of every buffer that Crypto::wipe clears while it lives, so
// that a test can tell whether a secret was wiped. One at a time.
class WipeRecorder {
 public:
  WipeRecorder() {
    clear();
    vostrand::Crypto::setWipeObserver(&record);
  }
  ~WipeRecorder() { vostrand::Crypto::setWipeObserver(nullptr); }
  WipeRecorder(const WipeRecorder&) = delete;
  WipeRecorder& operator=(const WipeRecorder&) = delete;

  // Whether a buffer holding exactly these bytes was wiped.
  bool wiped(vostrand::ByteView secret) const {
    std::lock_guard guard(mutex());
    return std::any_of(buffers().begin(), buffers().end(), [&](const vostrand::Bytes& buffer) {
      return std::equal(buffer.begin(), buffer.end(), secret.begin(), secret.end());
    });
  }

  void clear() {
    std::lock_guard guard(mutex());
    buffers().clear();
  }

 private:
  static void record(const std::uint8_t* data, std::size_t n) {
    std::lock_guard guard(mutex());
    buffers().emplace_back(data, data + n);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<vostrand::Bytes>& buffers() {
    static std::vector<vostrand::Bytes> b;
    return b;
  }
};

}  // namespace pelmora::testing
