# Starts and stops the services the tests, the soak and the benchmarks need. Sourced, not run.
# dravo_start_postgres exports DRAVO_PG_HOST, DRAVO_PG_PORT, DRAVO_PG_USER, DRAVO_PG_PASSWORD
# and DRAVO_PG_SUPERUSER; dravo_start_xvfb exports DISPLAY.

# A port nobody listens on, taken from below the system's ephemeral range: the tests' own
# loopback servers bind port 0 and every client connection takes a local port from that range,
# so a port chosen there can be taken between this check and the server's bind.
dravo_free_port() {
  local low=32768 port
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 11000 ] || low=11000
  for port in $(shuf -i 10000-$((low - 1)) -n 50); do
    if ! ss -Hltn "sport = :$port" | grep -q .; then echo "$port"; return 0; fi
  done
  echo "no free port found" >&2
  return 1
}

dravo_pg_bin() {
  ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1
}

dravo_start_postgres() {
  local bin; bin=$(dravo_pg_bin)
  DRAVO_PG_DIR=$(mktemp -d /tmp/dravo-pg-XXXXXX)
  chown postgres:postgres "$DRAVO_PG_DIR"
  chmod 700 "$DRAVO_PG_DIR"
  local pwfile="$DRAVO_PG_DIR/pw"
  DRAVO_PG_PASSWORD="dravo-test-$RANDOM$RANDOM"
  echo "$DRAVO_PG_PASSWORD" > "$pwfile"; chown postgres "$pwfile"
  # initdb refuses to run as root; the cluster belongs to the postgres user.
  runuser -u postgres -- "$bin/initdb" -D "$DRAVO_PG_DIR/data" -U postgres --pwfile="$pwfile" \
    -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$DRAVO_PG_DIR/initdb.log" 2>&1 || {
      echo "services: initdb failed:" >&2; cat "$DRAVO_PG_DIR/initdb.log" >&2; return 1; }
  # Another process may still take the port between the check and the bind; then the server
  # stops at once and another port is tried. Any other failure is shown and ends the start.
  local attempt
  for attempt in 1 2 3 4 5; do
    DRAVO_PG_PORT=$(dravo_free_port) || return 1
    : > "$DRAVO_PG_DIR/server.log"; chown postgres "$DRAVO_PG_DIR/server.log"
    if runuser -u postgres -- "$bin/pg_ctl" -D "$DRAVO_PG_DIR/data" -l "$DRAVO_PG_DIR/server.log" -w \
        -o "-h 127.0.0.1 -p $DRAVO_PG_PORT -k $DRAVO_PG_DIR -c max_connections=200 -c fsync=off" \
        start >"$DRAVO_PG_DIR/pg_ctl.log" 2>&1; then
      export DRAVO_PG_HOST=127.0.0.1 DRAVO_PG_PORT DRAVO_PG_USER=postgres DRAVO_PG_PASSWORD \
        DRAVO_PG_SUPERUSER=postgres DRAVO_PG_DIR DRAVO_PG_BIN="$bin"
      echo "services: PostgreSQL on 127.0.0.1:$DRAVO_PG_PORT (data in $DRAVO_PG_DIR)"
      return 0
    fi
    grep -q "Address already in use" "$DRAVO_PG_DIR/server.log" || break
    echo "services: port $DRAVO_PG_PORT was taken meanwhile; trying another" >&2
  done
  echo "services: PostgreSQL did not start:" >&2
  cat "$DRAVO_PG_DIR/pg_ctl.log" "$DRAVO_PG_DIR/server.log" >&2
  runuser -u postgres -- "$bin/pg_ctl" -D "$DRAVO_PG_DIR/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$DRAVO_PG_DIR"
  return 1
}

dravo_stop_postgres() {
  if [ -n "${DRAVO_PG_DIR:-}" ] && [ -d "$DRAVO_PG_DIR/data" ]; then
    runuser -u postgres -- "$DRAVO_PG_BIN/pg_ctl" -D "$DRAVO_PG_DIR/data" -m immediate -w stop \
      >/dev/null 2>&1 || true
    rm -rf "$DRAVO_PG_DIR"
    echo "services: PostgreSQL stopped"
  fi
}

dravo_start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    DRAVO_XVFB_LOG=/tmp/dravo-xvfb-$n.log
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$DRAVO_XVFB_LOG" 2>&1 &
    DRAVO_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && { echo "services: Xvfb on $DISPLAY"; return 0; }
      sleep 0.1
    done
    kill "$DRAVO_XVFB_PID" 2>/dev/null || true
  done
  echo "services: could not start Xvfb" >&2
  return 1
}

dravo_stop_xvfb() {
  if [ -n "${DRAVO_XVFB_PID:-}" ]; then
    kill "$DRAVO_XVFB_PID" 2>/dev/null || true
    wait "$DRAVO_XVFB_PID" 2>/dev/null || true
    rm -f "${DRAVO_XVFB_LOG:-}"
    echo "services: Xvfb stopped"
  fi
}

# A throw-away Wine prefix for the Windows tests (tests/windows/prepare-wine-prefix), exported as
# WINEPREFIX, and a display of their own (DRAVO_WINE_DISPLAY), so that the Windows programs'
# windows never meet the Linux window tests' on one screen. Both run until dravo_stop_wine.
dravo_start_wine() {
  local here n; here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  DRAVO_WINE_DIR=$(mktemp -d /tmp/dravo-wine-XXXXXX)
  export WINEPREFIX="$DRAVO_WINE_DIR/prefix" DRAVO_WINE_DIR
  for n in $(seq 141 190); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$DRAVO_WINE_DIR/xvfb.log" 2>&1 &
    DRAVO_WINE_XVFB_PID=$!
    for _ in $(seq 50); do
      xdpyinfo -display ":$n" >/dev/null 2>&1 && { export DRAVO_WINE_DISPLAY=":$n"; break 2; }
      sleep 0.1
    done
    kill "$DRAVO_WINE_XVFB_PID" 2>/dev/null || true
  done
  [ -n "${DRAVO_WINE_DISPLAY:-}" ] || { echo "services: could not start Xvfb for Wine" >&2; return 1; }
  DISPLAY="$DRAVO_WINE_DISPLAY" "$here/tests/windows/prepare-wine-prefix" || return 1
  echo "services: Wine prefix in $WINEPREFIX, its display $DRAVO_WINE_DISPLAY"
}

dravo_stop_wine() {
  if [ -n "${DRAVO_WINE_DIR:-}" ] && [ -d "$DRAVO_WINE_DIR" ]; then
    WINEPREFIX="$DRAVO_WINE_DIR/prefix" wineserver -k >/dev/null 2>&1 || true
    if [ -n "${DRAVO_WINE_XVFB_PID:-}" ]; then
      kill "$DRAVO_WINE_XVFB_PID" 2>/dev/null || true
      wait "$DRAVO_WINE_XVFB_PID" 2>/dev/null || true
    fi
    rm -rf "$DRAVO_WINE_DIR"
    echo "services: Wine prefix and its display removed"
  fi
}

dravo_stop_services() {
  dravo_stop_wine
  dravo_stop_xvfb
  dravo_stop_postgres
}
