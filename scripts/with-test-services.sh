#!/usr/bin/env bash
# Runs a command with the services the tests need, and stops them afterwards:
#  - a private D-Bus session bus with an unlocked gnome-keyring (secrets only),
#  - an X display (Xvfb) with a tray host, announced in PELMORA_TEST_DISPLAY,
#  - HOME and the XDG folders in a throw-away directory,
#  - two throw-away PostgreSQL 15 clusters on 127.0.0.1, made from one initdb:
#    one without TLS and one that accepts only TLS, with a certificate for the
#    name "localhost" (and not for 127.0.0.1) from a test CA made at start.
#    Both have the login role PELMORA_TEST_PG_USER (password
#    PELMORA_TEST_PG_PASSWORD, may create databases) owning the database
#    PELMORA_TEST_PG_DATABASE; authentication is scram-sha-256.
#      PELMORA_TEST_PG_HOST      localhost
#      PELMORA_TEST_PG_PORT      port of the cluster without TLS
#      PELMORA_TEST_PG_TLS_PORT  port of the TLS-only cluster
#      PELMORA_TEST_PG_CA        PEM file of the test CA that signed its certificate
#    Without PostgreSQL 15 installed the variables stay unset and such tests skip.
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
pg_clusters=()
cleanup() {
  for cluster in ${pg_clusters[@]+"${pg_clusters[@]}"}; do
    as_postgres "$pg_bin/pg_ctl" -D "$cluster" -m immediate -w stop >/dev/null 2>&1 || true
  done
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
# As in the application after its start, no PG* variable reaches the tests:
# its database client refuses to connect while one is set.
for name in $(compgen -e); do
  case $name in PG*) unset "$name" ;; esac
done

# PostgreSQL: the server refuses to run as root, so as root the clusters belong
# to the "postgres" account; otherwise to the user running this script.
pg_bin=/usr/lib/postgresql/15/bin
as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
# A port on 127.0.0.1 that nothing answers on at the moment.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
start_cluster() {  # data directory; prints the port it listens on
  local port attempt
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    if as_postgres "$pg_bin/pg_ctl" -D "$1" -l "$1.log" -w -t 60 -o "-c listen_addresses=127.0.0.1 -p $port \
        -c unix_socket_directories= -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >/dev/null; then
      echo "$port"
      return 0
    fi
  done
  cat "$1.log" >&2
  return 1
}
start_postgres() {
  local pg="$root/postgres" password
  mkdir -p "$pg/certs"
  if [ "$(id -u)" -eq 0 ]; then
    chmod 711 "$root"
    chown postgres "$pg"
  fi
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$pg/admin-password"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$pg/admin-password"; fi
  # The test CA and the server certificate, made while initdb runs.
  (
    cd "$pg/certs"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
      -days 2 -subj "/CN=Pelmora test CA"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
      -subj "/CN=localhost"
    printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
      "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out server.crt \
      -extfile server.ext
  ) >"$pg/certs.log" 2>&1 &
  local certs=$!
  as_postgres "$pg_bin/initdb" -D "$pg/plain" -U postgres --pwfile="$pg/admin-password" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; return 1; }
  as_postgres "$pg_bin/postgres" --single -D "$pg/plain" -c fsync=off template1 >"$pg/single.log" 2>&1 <<SQL || { cat "$pg/single.log" >&2; return 1; }
CREATE ROLE pelmora LOGIN CREATEDB PASSWORD '$password';
ALTER DATABASE postgres RENAME TO pelmora;
ALTER DATABASE pelmora OWNER TO pelmora;
SQL
  cp -a "$pg/plain" "$pg/tls"
  wait "$certs" || { cat "$pg/certs.log" >&2; return 1; }
  install -m 600 "$pg/certs/server.key" "$pg/tls/server.key"
  install -m 644 "$pg/certs/server.crt" "$pg/tls/server.crt"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$pg/tls/server.key" "$pg/tls/server.crt"; fi
  printf '%s\n' "ssl = on" "ssl_cert_file = 'server.crt'" "ssl_key_file = 'server.key'" >>"$pg/tls/postgresql.conf"
  printf '%s\n' "hostssl all all 127.0.0.1/32 scram-sha-256" "hostnossl all all 127.0.0.1/32 reject" \
    >"$pg/tls/pg_hba.conf"
  pg_clusters=("$pg/plain" "$pg/tls")
  start_cluster "$pg/plain" >"$pg/plain.port" &
  local plain=$!
  start_cluster "$pg/tls" >"$pg/tls.port" &
  local tls=$!
  wait "$plain" && wait "$tls" || return 1
  export PELMORA_TEST_PG_HOST=localhost PELMORA_TEST_PG_USER=pelmora PELMORA_TEST_PG_DATABASE=pelmora
  export PELMORA_TEST_PG_PASSWORD="$password" PELMORA_TEST_PG_CA="$pg/certs/ca.crt"
  PELMORA_TEST_PG_PORT=$(cat "$pg/plain.port")
  PELMORA_TEST_PG_TLS_PORT=$(cat "$pg/tls.port")
  export PELMORA_TEST_PG_PORT PELMORA_TEST_PG_TLS_PORT
}
if [ -x "$pg_bin/initdb" ]; then
  start_postgres
else
  echo "PostgreSQL 15 is not installed: the database tests will skip." >&2
fi

# The tray host lives on the test display; tests that need a tray use it.
if command -v trayer >/dev/null 2>&1; then
  DISPLAY=":$display" trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$root/trayer.log" 2>&1 &
  tray_pid=$!
fi

status=0
dbus-run-session -- "$0" --inner "$@" || status=$?
exit $status
