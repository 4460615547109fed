// A program with a thread that ends only after main has returned and the exit
// handlers have begun, as Qt's detached pool threads may: the thread has used
// the cryptographic library (its random generator, and a refused key that
// leaves an error on the thread's queue, as a refused TLS peer does). Started
// by LibraryExitTests.
#include <openssl/evp.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "VostrandCore/Foundation/Crypto.h"

namespace {

std::promise<void> release;
std::thread late;

}  // namespace

int main() {
  // Registered before the library sets up its own exit handler, so it runs
  // after that one.
  std::atexit([] {
    release.set_value();
    late.join();
  });
  vostrand::Crypto::keepLibraryStateUntilExit();

  std::promise<void> used;
  late = std::thread([&used, released = release.get_future()] {
    vostrand::Crypto::randomBytes(32);
    const unsigned char shortKey[31] = {};
    EVP_PKEY_free(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, shortKey, sizeof shortKey));
    used.set_value();
    released.wait();
  });
  used.get_future().wait();
  return 0;
}
