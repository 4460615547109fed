#!/usr/bin/env bash
# The application's resident memory under a polling agent: the real Pelmora of
# a build, on the test services' X display and real gnome-keyring (a fresh
# keyring with one account and one agent granted it automatically,
# Benchmarks/AgentLoad "seed"), answers signed code requests from
# Benchmarks/AgentLoad "run" in batches of 1,000. After a warm-up batch the
# process's VmRSS is printed after every batch, and last the growth per 1,000
# requests from the warm-up to the end. Most answers are 429 once the broker's
# rate limits are reached; each request is still authenticated and audited.
#
# Usage: scripts/bench-agent-memory.sh BUILD-DIR [BATCHES]   (default 10 batches;
#        BUILD-DIR from the bench preset, with PelmoraBundle and AgentLoad built)
# Port 38423 must be free: no other Pelmora may run.
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  app=$1 load=$2 batches=$3
  export DISPLAY="$PELMORA_TEST_DISPLAY" QT_QPA_PLATFORM=xcb
  work=$(mktemp -d)
  "$load" seed "$work/agent.json"
  "$app" >"$work/app.log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
  for _ in $(seq 1 300); do
    (exec 3<>/dev/tcp/127.0.0.1/38423) 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/app.log" >&2; exit 1; }
    sleep 0.1
  done
  rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
  echo "warm-up: $("$load" run "$work/agent.json" 1000)"
  first=$(rss)
  echo "after warm-up: VmRSS $first kB"
  for batch in $(seq 1 "$batches"); do
    answers=$("$load" run "$work/agent.json" 1000)
    echo "after $((batch * 1000)) more requests: VmRSS $(rss) kB  $answers"
  done
  last=$(rss)
  awk -v a="$first" -v b="$last" -v n="$batches" \
    'BEGIN { printf "growth: %.3f MB per 1,000 requests (%d kB over %d,000)\n", (b - a) / 1024 / n, b - a, n }'
  exit 0
fi

build=${1:?usage: $0 BUILD-DIR [BATCHES]}
batches=${2:-10}
build=$(cd "$build" && pwd)
app="$build/Pelmora.app/Contents/MacOS/Pelmora"
load="$build/Benchmarks/AgentLoad"
for program in "$app" "$load"; do
  [ -x "$program" ] || { echo "missing $program (build PelmoraBundle and AgentLoad of the bench preset)" >&2; exit 1; }
done
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
bash "$(dirname "$self")/with-test-services.sh" bash "$self" --inner "$app" "$load" "$batches"
