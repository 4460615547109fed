// TOTP::code against its floor: one HMAC-SHA1 over 8 bytes with the same key.
#include <benchmark/benchmark.h>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/Crypto.h"

using namespace vostrand;

namespace {
// Both benchmarks share this one account, so the floor hashes with the same key that TOTP::code
// gets from its secret.
const OTPAccount kAccount(UUID::random(), "Example", "alice", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", OTPAlgorithm::sha1, 6,
                          30, false);
}

static void BM_HMACSHA1Floor(benchmark::State& state) {
  const Bytes key = *Base32::decode(kAccount.secret);
  // The last byte is bumped every round, so each iteration hashes a different eight-byte message.
  std::uint8_t message[8] = {0, 0, 0, 0, 0x03, 0x1E, 0x2C, 0x11};
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crypto::hmac(Crypto::HashAlgorithm::sha1, key, ByteView(message, 8)));
    message[7]++;
  }
}
BENCHMARK(BM_HMACSHA1Floor);

static void BM_TOTPCode(benchmark::State& state) {
  // Each call moves 30 seconds on, the account's period, so every code falls in a new time step.
  double t = 1'700'000'000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TOTP::code(kAccount, Date{t}));
    t += 30;
  }
}
BENCHMARK(BM_TOTPCode);
