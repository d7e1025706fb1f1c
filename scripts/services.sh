# Starts and stops the services the tests, the soak and the benchmarks need. Sourced, not run.
# dravo_start_postgres exports DRAVO_PG_HOST, DRAVO_PG_PORT, DRAVO_PG_USER, DRAVO_PG_PASSWORD
# and DRAVO_PG_SUPERUSER; dravo_start_xvfb exports DISPLAY.

dravo_free_port() {
  local port
  for port in $(shuf -i 20000-40000 -n 50); do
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
  DRAVO_PG_PORT=$(dravo_free_port)
  local pwfile="$DRAVO_PG_DIR/pw"
  DRAVO_PG_PASSWORD="dravo-test-$RANDOM$RANDOM"
  echo "$DRAVO_PG_PASSWORD" > "$pwfile"; chown postgres "$pwfile"
  # initdb refuses to run as root; the cluster belongs to the postgres user.
  runuser -u postgres -- "$bin/initdb" -D "$DRAVO_PG_DIR/data" -U postgres --pwfile="$pwfile" \
    -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$DRAVO_PG_DIR/initdb.log" 2>&1 || {
      cat "$DRAVO_PG_DIR/initdb.log" >&2; return 1; }
  runuser -u postgres -- "$bin/pg_ctl" -D "$DRAVO_PG_DIR/data" -l "$DRAVO_PG_DIR/server.log" -w \
    -o "-h 127.0.0.1 -p $DRAVO_PG_PORT -k $DRAVO_PG_DIR -c max_connections=200 -c fsync=off" \
    start >/dev/null || { cat "$DRAVO_PG_DIR/server.log" >&2; return 1; }
  export DRAVO_PG_HOST=127.0.0.1 DRAVO_PG_PORT DRAVO_PG_USER=postgres DRAVO_PG_PASSWORD \
    DRAVO_PG_SUPERUSER=postgres DRAVO_PG_DIR DRAVO_PG_BIN="$bin"
  echo "services: PostgreSQL on 127.0.0.1:$DRAVO_PG_PORT (data in $DRAVO_PG_DIR)"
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
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/tmp/dravo-xvfb-$n.log 2>&1 &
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
