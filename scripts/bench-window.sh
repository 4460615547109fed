#!/usr/bin/env bash
# The main window with 1,000 accounts in the keyring, timed end to end: from
# starting the application to its painted background, to the first painted
# code card, and from confirming the delete of one account to the list painted
# without it. Each run is a fresh process (Benchmarks/WindowTiming.cpp) on the
# test services' X display, with the real Secret Service of a private session.
# Prints every run and the median and the 99th percentile of each figure.
# Usage: scripts/bench-window.sh BUILD-DIR [RUNS] [ACCOUNTS]   (default 10 runs, 1000 accounts)
# Starts the test services itself when it is not already inside them.
set -euo pipefail

build=${1:?usage: $0 BUILD-DIR [RUNS] [ACCOUNTS]}
runs=${2:-10}
accounts=${3:-1000}
build=$(cd "$build" && pwd)
timing="$build/Benchmarks/WindowTiming"
[ -x "$timing" ] || { echo "missing $timing (build the bench preset)" >&2; exit 1; }

if [ -z "${PELMORA_TEST_DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec bash "$(dirname "$0")/with-test-services.sh" bash "$0" "$build" "$runs" "$accounts"
fi

export DISPLAY="$PELMORA_TEST_DISPLAY" QT_QPA_PLATFORM=xcb
"$timing" seed "$accounts" >/dev/null

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for _ in $(seq 1 "$runs"); do
  line=$(PELMORA_LAUNCH_NS=$(date +%s%N) "$timing" launch 2>/dev/null | tail -n 1)
  echo "$line"
  echo "$line" >>"$results"
done

for figure in background_ms launch_ms first_card_ms delete_ms; do
  jq -r ".$figure" "$results" | sort -n | awk -v name="$figure" '
    { t[NR] = $1 }
    END {
      median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      p99 = t[int(0.99 * (NR - 1) + 0.5) + 1]
      printf "%-14s median %8.1f ms   p99 %8.1f ms   (%d runs)\n", name, median, p99, NR
    }'
done
