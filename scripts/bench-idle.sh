#!/usr/bin/env bash
# The idle cost of the application: CPU time (user + system, all threads, read
# from /proc/PID/stat) that the running process spends per second of wall time
# while nobody touches it, measured from outside over SECONDS seconds. Three
# settings per number of accounts: the window open with motion on, the window
# open with reduce motion, and the window closed to the tray. Each number of
# accounts gets a fresh keyring with that many accounts in it, on the test
# services' X display (Benchmarks/WindowTiming.cpp "seed" and "open").
# Usage: scripts/bench-idle.sh BUILD-DIR [SECONDS] [ACCOUNTS...]
#        (default 20 seconds, 5 and 1000 accounts; BUILD-DIR from the bench preset)
# Starts the test services itself, once per number of accounts.
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  timing=$1 seconds=$2 accounts=$3
  export DISPLAY="$PELMORA_TEST_DISPLAY" QT_QPA_PLATFORM=xcb
  "$timing" seed "$accounts" >/dev/null
  ticks=$(getconf CLK_TCK)
  cpu_ticks() {  # utime + stime of the process: fields 14 and 15, counted after the ")" of the name
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo $((${12} + ${13}))
  }
  for setting in motion reduce-motion tray; do
    case $setting in
      motion) options=() ;;
      reduce-motion) options=(--reduce-motion) ;;
      tray) options=(--tray) ;;
    esac
    out=$(mktemp)
    "$timing" open "${options[@]}" >"$out" 2>/dev/null &
    pid=$!
    for _ in $(seq 1 1200); do
      grep -q '"ready"' "$out" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q '"ready"' "$out"; then
      echo "$setting: the window did not get ready" >&2
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      rm -f "$out"
      exit 1
    fi
    before=$(cpu_ticks "$pid")
    start=$(date +%s%N)
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    end=$(date +%s%N)
    load=$(cut -d' ' -f1 /proc/loadavg)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$out"
    awk -v a="$accounts" -v s="$setting" -v t="$((after - before))" -v hz="$ticks" -v ns="$((end - start))" \
      -v load="$load" 'BEGIN {
        printf "%5d accounts  %-13s %6.2f ms CPU per second  (%d ticks of %.0f ms over %.1f s, load %s)\n",
          a, s, t * 1000 / hz / (ns / 1e9), t, 1000 / hz, ns / 1e9, load
      }'
  done
  exit 0
fi

build=${1:?usage: $0 BUILD-DIR [SECONDS] [ACCOUNTS...]}
seconds=${2:-20}
shift $(($# >= 2 ? 2 : 1))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(5 1000)
build=$(cd "$build" && pwd)
timing="$build/Benchmarks/WindowTiming"
[ -x "$timing" ] || { echo "missing $timing (build the bench preset)" >&2; exit 1; }

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
for accounts in "${counts[@]}"; do
  bash "$(dirname "$self")/with-test-services.sh" bash "$self" --inner "$timing" "$seconds" "$accounts"
done
