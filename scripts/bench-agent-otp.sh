#!/usr/bin/env bash
# Wall time of one `pelmora-agent otp <id>` process against pelmora-test-broker
# (in-memory keychain, auto grants): pins and pairs a throw-away agent, then
# times each run separately and prints every time and the median.
# Usage: scripts/bench-agent-otp.sh BUILD-DIR [RUNS]   (default 20 runs)
# The broker allows an agent 20 requests a minute and 6 codes per account, so
# the runs are spread over as many paired profiles and accounts as needed.
set -euo pipefail

build=${1:?usage: $0 BUILD-DIR [RUNS]}
runs=${2:-20}
agent="$build/Sources/PelmoraAgent/pelmora-agent"
broker="$build/Tests/pelmora-test-broker"
for program in "$agent" "$broker"; do
  [ -x "$program" ] || { echo "missing $program (build pelmora-agent and pelmora-test-broker)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/pelmora-bench.XXXXXX)
mkfifo "$work/in" "$work/out"
"$broker" --keychain memory <"$work/in" >"$work/out" &
broker_pid=$!
exec 3>"$work/in" 4<"$work/out"
cleanup() {
  echo '{"command":"quit"}' >&3 2>/dev/null || true
  exec 3>&- 4<&-
  wait "$broker_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One command to the broker; prints its answer line (event lines are skipped).
ask() {
  local line
  echo "$1" >&3
  while read -r line <&4; do
    case "$line" in *'"event"'*) continue ;; esac
    echo "$line"
    return 0
  done
  return 1
}

read -r listening <&4
port=$(jq -r .port <<<"$listening")
fingerprint=$(jq -r .fingerprint <<<"$listening")
export PELMORA_AGENT_BASE_URL="http://127.0.0.1:$port" PELMORA_AGENT_DIRECTORY="$work/agent"

per_profile=18  # below the broker's 20 requests per agent and minute
per_account=5   # below its 6 codes per account and minute
profiles=$(((runs + per_profile - 1) / per_profile))
accounts=()
for _ in $(seq 1 $(((runs + per_account - 1) / per_account))); do
  accounts+=("$(ask '{"command":"add-account","uri":"otpauth://totp/Bench:user?secret=JBSWY3DPEHPK3PXP&issuer=Bench","agent_access":true}' | jq -r .id)")
done
for p in $(seq 1 "$profiles"); do
  "$agent" --profile "bench$p" pin-server "$fingerprint" >/dev/null
  "$agent" --profile "bench$p" pair "Bench $p" >"$work/pair.out" &
  pair_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$work/pair.out" ] && break
    sleep 0.05
  done
  read -r pairing_line <"$work/pair.out"
  pairing_id=$(awk '{print $2}' <<<"$pairing_line")
  agent_id=$(ask '{"command":"pending"}' | jq -r --arg id "$pairing_id" '.pairings[] | select(.id == $id) | .agent_id')
  ask "{\"command\":\"decide\",\"pairing_id\":\"$pairing_id\",\"approve\":true}" >/dev/null
  wait "$pair_pid"
  for account in "${accounts[@]}"; do
    ask "{\"command\":\"grant\",\"agent_id\":\"$agent_id\",\"account_id\":\"$account\",\"mode\":\"auto\",\"expires_at\":null}" >/dev/null
  done
done

times=()
for i in $(seq 0 $((runs - 1))); do
  profile="bench$((i / per_profile + 1))"
  account=${accounts[$((i / per_account))]}
  start=$(date +%s%N)
  "$agent" --profile "$profile" otp "$account" >/dev/null
  end=$(date +%s%N)
  times+=("$(((end - start) / 1000))")
done

printf '%s\n' "${times[@]}" | sort -n | awk -v runs="$runs" '
  { t[NR] = $1 }
  END {
    median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "pelmora-agent otp: %d runs, median %.2f ms, min %.2f ms, max %.2f ms\n", NR, median / 1000, t[1] / 1000, t[NR] / 1000
  }'
