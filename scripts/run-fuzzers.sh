#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build for a few seconds, starting from
# a copy of its seed corpus. Usage: scripts/run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/pelmora-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
for fuzzer in "$build"/Fuzz/*Fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  mkdir -p "$work/$name"
  if [ -d "$src/Fuzz/corpus/$name" ]; then cp -r "$src/Fuzz/corpus/$name/." "$work/$name/"; fi
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/" "$work/$name" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: ok (${seconds}s)"
  else
    echo "fuzz $name: FAILED" >&2
    tail -n 40 "$work/$name.log" >&2
    status=1
  fi
done
exit $status
