# Connections held open by service_test.py until the test lets them go, for
# the shell tests of the forwarder and the service.  Needs $here (this
# folder), $work and BV_SERVER_PIDS.
#
# hold NAME PORT: a connection to 127.0.0.1:PORT, open once hold returns
# (false when it could not be made); release NAME lets it finish, and
# released NAME prints what it saw.
held_client() { timeout $((60 * BV_TIME_SCALE)) python3 "$here/service_test.py" "$@" 2>&1; }
hold() {
  rm -f "$work/$1.ready" "$work/$1.go"
  held_client hold "$2" "$1" "$work/$1.ready" "$work/$1.go" >"$work/$1.out" &
  eval "${1}_pid=$!"
  BV_SERVER_PIDS+=($!)
  local tries=0
  until [ -e "$work/$1.ready" ]; do tries=$((tries + 1)); [ "$tries" -ge 600 ] && return 1; sleep 0.05; done
}
release() { touch "$work/$1.go"; local pid="${1}_pid"; wait "${!pid}"; }
released() { cat "$work/$1.out"; }
