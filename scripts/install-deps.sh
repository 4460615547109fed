#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Pelmora needs.
# Idempotent: when everything is present it changes nothing and touches no network.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev oathtool qrencode
  # core library
  libssl-dev libicu-dev liburiparser-dev nlohmann-json3-dev libsecret-1-dev libplist-dev
  libarchive-dev libcurl4-openssl-dev
  # QR codes in image files (account editor): photos are decoded by libjpeg
  libjpeg-dev
  # cloud backup: the database client, the system's trust store
  libpq-dev ca-certificates
  # database server and certificate tools for tests
  postgresql openssl
  # keychain daemon for tests
  gnome-keyring dbus dbus-x11 libglib2.0-bin
  # application
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-l10n-tools libpam0g-dev
  # launch at login: GLib's key-file reader
  libglib2.0-dev
  libgl-dev libxkbcommon-dev libxcb1-dev
  # camera QR scanner: capture, its GStreamer backend for V4L2 devices, QR detection
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good libzxing-dev
  # display for tests and headless runs
  xvfb xauth trayer x11-utils fonts-dejavu-core fonts-jetbrains-mono
  # a real notification server for the approval notifications' test
  dunst
  # a window manager for the window tests that show what one does to the windows
  openbox
)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
