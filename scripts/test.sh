#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the services the tests need, runs every
# test through CTest, stops the services, builds the fuzz targets with libFuzzer
# and runs each briefly. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

# LeakSanitizer's reports on leaks inside system libraries (fontconfig, D-Bus)
# are not ours to fix.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0

# Fuzz targets: libFuzzer builds, a few seconds each.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/run-fuzzers.sh build/fuzz "${PELMORA_FUZZ_SECONDS:-5}" || status=$?

echo "Screenshots and other test artifacts: $PWD/build/asan/test-artifacts"
# CTest runs last so that its summary closes the output.
bash scripts/with-test-services.sh ctest --preset asan -j "$jobs" || status=$?
exit $status
