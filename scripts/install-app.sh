#!/usr/bin/env bash
# Installs Pelmora for the current user, with no root rights needed:
#   - the bundle in ~/.local/lib/pelmora/Pelmora.app (PELMORA_INSTALL_DIR names
#     another folder). The folder belongs to the user, so that an update can be
#     staged and swapped beside the bundle;
#   - a launcher, pelmora.desktop, in ~/.local/share/applications, with the
#     application icon in ~/.local/share/icons (XDG_DATA_HOME moves both);
#   - run as root, also the PAM service of owner verification, the bundle's
#     pelmora.pam, as /etc/pam.d/pelmora (PELMORA_PAM_DIR names another
#     folder). Without it Pelmora checks the password with the "login" service.
#
# Usage: scripts/install-app.sh [BUNDLE]
# Without BUNDLE it builds build/default/Pelmora.app first (as scripts/run-app.sh
# does) and installs that. An installed bundle is replaced in one step.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: $0 [BUNDLE]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  bundle=$1
else
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target PelmoraBundle
  bundle=build/default/Pelmora.app
fi
if [ ! -f "$bundle/Contents/Info.plist" ] || [ ! -x "$bundle/Contents/MacOS/Pelmora" ]; then
  echo "$bundle is no Pelmora bundle (Contents/MacOS/Pelmora is missing)" >&2
  exit 1
fi

: "${HOME:?HOME is not set}"
install_dir=${PELMORA_INSTALL_DIR:-$HOME/.local/lib/pelmora}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
case "$install_dir" in /*) ;; *) install_dir="$PWD/$install_dir" ;; esac
case "$data_home" in /*) ;; *) data_home="$PWD/$data_home" ;; esac
target="$install_dir/Pelmora.app"
program="$target/Contents/MacOS/Pelmora"
case "$program" in
  *$'\n'* | *$'\r'*)
    echo "The install folder's name holds a line break; choose another with PELMORA_INSTALL_DIR." >&2
    exit 1
    ;;
esac

# The new bundle is copied beside the old one and swapped in by renaming.
mkdir -p "$install_dir"
incoming="$install_dir/.Pelmora.app.installing-$$"
outgoing="$install_dir/.Pelmora.app.replaced-$$"
trap 'rm -rf "$incoming" "$outgoing"' EXIT
rm -rf "$incoming"
cp -a "$bundle" "$incoming"
if [ -e "$target" ]; then
  mv "$target" "$outgoing"
fi
mv "$incoming" "$target"
rm -rf "$outgoing"

# The PAM service. Only root may write /etc/pam.d, and only a file there that
# nobody else can change is used. One that is already there, perhaps the
# administrator's own, stays as it is.
pam_dir=${PELMORA_PAM_DIR:-/etc/pam.d}
pam_service="$target/Contents/Resources/pelmora.pam"
if [ -f "$pam_service" ]; then
  if [ "$(id -u)" -ne 0 ] || [ ! -d "$pam_dir" ]; then
    echo "Owner verification uses the \"login\" PAM service (as root this script installs $pam_dir/pelmora)."
  elif [ -e "$pam_dir/pelmora" ]; then
    if ! cmp -s "$pam_service" "$pam_dir/pelmora"; then
      echo "Kept $pam_dir/pelmora as it is; the bundle's version is $pam_service."
    fi
  else
    install -m 644 -o 0 -g 0 "$pam_service" "$pam_dir/.pelmora.new-$$"
    mv -f "$pam_dir/.pelmora.new-$$" "$pam_dir/pelmora"
    echo "PAM service: $pam_dir/pelmora"
  fi
fi

# The icon, in the user's icon theme folder.
icons="$data_home/icons/hicolor/scalable/apps"
mkdir -p "$icons"
install -m 644 Resources/AppIcon/PelmoraIcon-v2.svg "$icons/pelmora.svg"

# Exec takes the program as one quoted argument: inside the quotes \ " ` and $
# are escaped with a backslash, the key's value escapes every backslash once
# more, and a per cent sign is written twice.
quoted=$program
quoted=${quoted//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted="\"$quoted\""
quoted=${quoted//\\/\\\\}
quoted=${quoted//%/%%}

applications="$data_home/applications"
mkdir -p "$applications"
entry="$applications/pelmora.desktop"
cat >"$entry.new" <<EOF
[Desktop Entry]
Type=Application
Version=1.5
Name=Pelmora
GenericName=Authenticator
Comment=Two-factor authentication codes
Comment[nl]=Codes voor tweestapsverificatie
Comment[fr]=Codes d’authentification à deux facteurs
Comment[de]=Codes für die Zwei-Faktor-Authentifizierung
Comment[es]=Códigos de verificación en dos pasos
Exec=$quoted
Icon=pelmora
Terminal=false
Categories=Utility;Security;
Keywords=2FA;TOTP;OTP;authenticator;
StartupWMClass=Pelmora
EOF
chmod 644 "$entry.new"
mv "$entry.new" "$entry"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$applications" || true
fi

echo "Installed $target"
echo "Launcher: $entry"
