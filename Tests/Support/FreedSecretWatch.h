#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

// Counts the heap blocks that still held a secret when they were freed: copies
// that went without being wiped. AddressSanitizer's allocator calls a hook
// before it takes a block back, while its bytes are still there; a build
// without AddressSanitizer has no such hook, and available() says so.
#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* pointer);
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace pelmora::testing {

class FreedSecretWatch {
 public:
  static constexpr std::size_t kMaximumSecret = 256;

  // Watches every thread's frees for `secret` until destroyed; one watch at a
  // time. The watch keeps its own copy outside the heap. A copy that the test
  // itself frees while the watch lives counts too.
  explicit FreedSecretWatch(std::string_view secret) {
    static const bool installed = install();
    (void)installed;
    copies().store(0);
    const std::size_t length = std::min(secret.size(), kMaximumSecret);
    std::memcpy(watched(), secret.data(), length);
    watchedLength().store(length, std::memory_order_release);
  }
  ~FreedSecretWatch() { watchedLength().store(0, std::memory_order_release); }
  FreedSecretWatch(const FreedSecretWatch&) = delete;
  FreedSecretWatch& operator=(const FreedSecretWatch&) = delete;

  static bool available() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
  }

  // The blocks freed so far that held the whole secret.
  int unwipedCopies() const { return copies().load(); }

 private:
  static char* watched() {
    static char bytes[kMaximumSecret];
    return bytes;
  }
  static std::atomic<std::size_t>& watchedLength() {
    static std::atomic<std::size_t> length{0};
    return length;
  }
  static std::atomic<int>& copies() {
    static std::atomic<int> count{0};
    return count;
  }

  static bool install() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_install_malloc_and_free_hooks([](const volatile void*, std::size_t) {}, &freed) != 0;
#else
    return false;
#endif
  }

#if defined(__SANITIZE_ADDRESS__)
  static void freed(const volatile void* pointer) {
    const std::size_t length = watchedLength().load(std::memory_order_acquire);
    if (length == 0 || pointer == nullptr || !__sanitizer_get_ownership(pointer)) return;
    const std::size_t size = __sanitizer_get_allocated_size(pointer);
    if (size >= length && ::memmem(const_cast<const void*>(pointer), size, watched(), length) != nullptr) ++copies();
  }
#endif
};

}  // namespace pelmora::testing
