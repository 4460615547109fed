#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

app=build/default/Pelmora.app/Contents/MacOS/Pelmora
if [ ! -x "$app" ]; then
  echo "Built everything in build/default. The application itself does not exist yet; nothing to run."
  exit 0
fi
exec "$app" "$@"
