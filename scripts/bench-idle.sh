#!/usr/bin/env bash
# The idle cost of the application: the CPU time (user + system, every thread)
# that the running process spends per second of wall time while nobody touches
# it, measured from outside over SECONDS seconds. Three settings per number of
# accounts: the window open with motion on, the window open with reduce motion,
# and the window closed to the tray. Each number of accounts gets a fresh
# keyring with that many accounts in it, on the test services' X display
# (Benchmarks/WindowTiming.cpp "seed" and "open").
#
# Every measurement starts 15 seconds into a 30-second period, so that each one
# covers the same part of the codes' life: the last seconds with their blink,
# the new code and the first seconds of the next period. The figure is the
# threads' run time from /proc/PID/task/*/schedstat (nanoseconds); the
# process's own utime + stime from /proc/PID/stat (in clock ticks, which also
# counts threads that ended) is printed beside it. RUNS measurements per
# setting, each in a fresh process; the median is printed last.
#
# With the first number of accounts comes one more line, "bare frames": no
# application, a plain Qt window drawing only the frames of the cards' bar
# (WindowTiming "bare"), the part of the figure that is Qt's own cost of a
# frame on this machine.
#
# Usage: scripts/bench-idle.sh BUILD-DIR [SECONDS] [ACCOUNTS...]
#        (default 20 seconds, 5 and 1000 accounts; BUILD-DIR from the bench preset)
#        RUNS=n in the environment sets the runs per setting (default 3).
# Starts the test services itself, once per number of accounts.
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  timing=$1 seconds=$2 accounts=$3 runs=$4 settings=$5
  export DISPLAY="$PELMORA_TEST_DISPLAY" QT_QPA_PLATFORM=xcb
  "$timing" seed "$accounts" >/dev/null
  ticks=$(getconf CLK_TCK)
  run_ns() {  # the run time of every live thread of the process, in nanoseconds
    local total=0 task ran
    for task in /proc/"$1"/task/*/schedstat; do
      read -r ran _ <"$task" 2>/dev/null || continue
      total=$((total + ran))
    done
    echo "$total"
  }
  stat_ticks() {  # utime + stime: fields 14 and 15, counted after the ")" that ends the name
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo $((${12} + ${13}))
  }
  for setting in $settings; do
    mode=open
    case $setting in
      motion) options=() ;;
      reduce-motion) options=(--reduce-motion) ;;
      tray) options=(--tray) ;;
      bare-frames) mode=bare options=() ;;
    esac
    figures=()
    for run in $(seq 1 "$runs"); do
      out=$(mktemp)
      "$timing" "$mode" "${options[@]}" >"$out" 2>/dev/null &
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
      while [ $(($(date +%s) % 30)) -ne 15 ]; do sleep 0.05; done
      ns_before=$(run_ns "$pid")
      ticks_before=$(stat_ticks "$pid")
      start=$(date +%s%N)
      sleep "$seconds"
      ns_after=$(run_ns "$pid")
      ticks_after=$(stat_ticks "$pid")
      end=$(date +%s%N)
      load=$(cut -d' ' -f1 /proc/loadavg)
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      rm -f "$out"
      figure=$(awk -v ns="$((ns_after - ns_before))" -v wall="$((end - start))" \
        'BEGIN { printf "%.2f", ns / 1e6 / (wall / 1e9) }')
      figures+=("$figure")
      awk -v a="$accounts" -v s="$setting" -v r="$run" -v f="$figure" -v t="$((ticks_after - ticks_before))" \
        -v hz="$ticks" -v wall="$((end - start))" -v load="$load" 'BEGIN {
          printf "%5d accounts  %-13s run %d  %6.2f ms CPU per second  (stat: %d ticks of %.0f ms in %.1f s; load %s)\n",
            a, s, r, f, t, 1000 / hz, wall / 1e9, load
        }'
    done
    printf '%s\n' "${figures[@]}" | sort -n | awk -v a="$accounts" -v s="$setting" '
      { f[NR] = $1 }
      END { printf "%5d accounts  %-13s median %6.2f ms CPU per second (%d runs)\n", a, s,
              (NR % 2) ? f[(NR + 1) / 2] : (f[NR / 2] + f[NR / 2 + 1]) / 2, NR }'
  done
  exit 0
fi

build=${1:?usage: $0 BUILD-DIR [SECONDS] [ACCOUNTS...]}
seconds=${2:-20}
shift $(($# >= 2 ? 2 : 1))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(5 1000)
runs=${RUNS:-3}
build=$(cd "$build" && pwd)
timing="$build/Benchmarks/WindowTiming"
[ -x "$timing" ] || { echo "missing $timing (build the bench preset)" >&2; exit 1; }

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
settings="motion reduce-motion tray bare-frames"
for accounts in "${counts[@]}"; do
  bash "$(dirname "$self")/with-test-services.sh" bash "$self" --inner "$timing" "$seconds" "$accounts" "$runs" "$settings"
  settings="motion reduce-motion tray"
done
