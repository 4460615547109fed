#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
# On a desktop it opens on the user's display. Without one (no DISPLAY or
# WAYLAND_DISPLAY) it runs on a virtual X display (Xvfb) with a tray host, in a
# private D-Bus session with its own unlocked keyring, until it is stopped.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inner" ]; then
  # Inside the private bus: unlock this run's keyring (the Secret Service the
  # vault needs), then run the application.
  shift
  keyring_dir=$1
  shift
  eval "$(XDG_DATA_HOME="$keyring_dir" gnome-keyring-daemon --unlock --components=secrets --daemonize \
    <"$keyring_dir/password")"
  export GNOME_KEYRING_CONTROL
  status=0
  "$@" || status=$?
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  exit $status
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

app=build/default/Pelmora.app/Contents/MacOS/Pelmora
[ -x "$app" ] || app=build/default/Sources/PelmoraApp/Pelmora
if [ ! -x "$app" ]; then
  echo "Built everything in build/default. The application itself does not exist yet; nothing to run."
  exit 0
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

# No display: a virtual one with a tray host.
display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
xvfb_pid=
tray_pid=
cleanup() {
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.05
done
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
tray_pid=$!

# The keyring of these runs lives in its own folder, owner-only, unlocked with a
# random password made on the first run and kept beside it.
state="${XDG_STATE_HOME:-$HOME/.local/state}/pelmora-headless"
mkdir -p "$state/keyrings"
chmod 700 "$state" "$state/keyrings"
if [ ! -s "$state/password" ]; then
  (umask 077 && head -c 32 /dev/urandom | base64 | tr -d '\n' >"$state/password")
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR="$state/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
export QT_QPA_PLATFORM=xcb

echo "No desktop display found: Pelmora runs on the virtual display $DISPLAY (Xvfb) with a tray host (trayer),"
echo "in a private D-Bus session with its own keyring in $state."
echo "The agent API listens on 127.0.0.1:38423. Stop it with Ctrl+C."
status=0
dbus-run-session -- bash "$self" --inner "$state" "$app" "$@" || status=$?
exit $status
