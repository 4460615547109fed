#!/usr/bin/env bash
# Installs what is missing, builds the application bundle, and runs the application.
# On a desktop it opens on the user's display. Without one (no DISPLAY or
# WAYLAND_DISPLAY) it runs on a virtual X display (Xvfb) with a tray host, with a
# private D-Bus session bus and its own unlocked keyring, until it is stopped.
set -euo pipefail

# Started with SIGINT ignored (as a background job of another script is), the
# run could neither be stopped with Ctrl+C nor trap it: take SIGINT back first.
if (( 16#$(awk '/^SigIgn:/ {print $2}' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT bash "$0" "$@"
fi
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
# The bundle alone (Pelmora, pelmora-agent, pelmora-updater and their resources);
# scripts/test.sh builds the tests and the fuzzers.
cmake --build --preset default -j "$(nproc)" --target PelmoraBundle

app=build/default/Pelmora.app/Contents/MacOS/Pelmora

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

# No display. The display, the tray host, the bus and the keyring each run in a
# session of their own, out of reach of the terminal's Ctrl+C, and outlive the
# application: Ctrl+C (or SIGTERM) stops the application, and only when it has
# ended are the keyring, the bus, the tray host and last the display stopped.
state="${XDG_STATE_HOME:-$HOME/.local/state}/pelmora-headless"
run=$(mktemp -d /tmp/pelmora-headless.XXXXXX)
xvfb_pid=
tray_pid=
bus_pid=
keyring_pid=
app_pid=
# Stops a process and waits (up to 5 s) until it has ended; it need not be our child.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$app_pid"
  stop "$keyring_pid"
  stop "$bus_pid"
  stop "$tray_pid"
  stop "$xvfb_pid"
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
setsid Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.05
done
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
setsid trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
tray_pid=$!

export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
setsid dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 1 100); do
  [ -S "$run/bus" ] && break
  sleep 0.05
done

# The keyring of these runs lives in its own folder, owner-only, unlocked with a
# random password made on the first run and kept beside it.
mkdir -p "$state/keyrings"
chmod 700 "$state" "$state/keyrings"
if [ ! -s "$state/password" ]; then
  (umask 077 && head -c 32 /dev/urandom | base64 | tr -d '\n' >"$state/password")
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR="$state/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
eval "$(XDG_DATA_HOME="$state" setsid gnome-keyring-daemon --unlock --components=secrets --daemonize \
  <"$state/password")"
export GNOME_KEYRING_CONTROL
keyring_pid=${GNOME_KEYRING_PID:-}

export QT_QPA_PLATFORM=xcb

echo "No desktop display found: Pelmora runs on the virtual display $DISPLAY (Xvfb) with a tray host (trayer),"
echo "in a private D-Bus session with its own keyring in $state."
echo "The agent API listens on 127.0.0.1:38423. Stop it with Ctrl+C."
# In the background, so that a signal to this script is handled at once: it is
# passed on to the application, which ends before everything else.
"$app" "$@" &
app_pid=$!
stopped=
trap 'stopped=130; kill -TERM "$app_pid" 2>/dev/null || true' INT
trap 'stopped=143; kill -TERM "$app_pid" 2>/dev/null || true' TERM
status=0
while :; do
  wait "$app_pid" && status=0 || status=$?
  kill -0 "$app_pid" 2>/dev/null || break
done
app_pid=
exit "${stopped:-$status}"
