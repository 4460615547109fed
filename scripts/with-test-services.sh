#!/usr/bin/env bash
# Runs a command with the services the tests need, and stops them afterwards:
#  - a private D-Bus session bus with an unlocked gnome-keyring (secrets only),
#  - an X display (Xvfb) with a tray host, announced in PELMORA_TEST_DISPLAY,
#  - HOME and the XDG folders in a throw-away directory.
# Usage: scripts/with-test-services.sh COMMAND [ARGS...]
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  # Inside the private bus: unlock a fresh keyring, then run the command.
  eval "$(printf '%s' "pelmora-test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
  export GNOME_KEYRING_CONTROL
  status=0
  "$@" || status=$?
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  exit $status
fi

root=$(mktemp -d /tmp/pelmora-services.XXXXXX)
mkdir -m 700 "$root/run" "$root/home" "$root/data" "$root/config" "$root/cache"

xvfb_pid=
tray_pid=
cleanup() {
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# A free display number for Xvfb.
display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.05
done
export PELMORA_TEST_DISPLAY=":$display"

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The tray host lives on the test display; tests that need a tray use it.
if command -v trayer >/dev/null 2>&1; then
  DISPLAY=":$display" trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$root/trayer.log" 2>&1 &
  tray_pid=$!
fi

status=0
dbus-run-session -- "$0" --inner "$@" || status=$?
exit $status
