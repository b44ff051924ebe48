#!/usr/bin/env bash
# runService over a service file (read by the service's own reader) between
# python clients (service_test.py) and forwarder_peers.py's TLS server: two
# sections with two workers each, the per-connection log lines, the metrics
# page read by Prometheus's parser, a worker killed while the others serve, a
# reload with a good and a bad file, and the drain with and without its time
# running out.  Every process is stopped by its id.
# Usage: service_test.sh PATH-TO-service_test
set -uo pipefail
service=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
trap 'bv_stop_servers; rm -rf "$work"' EXIT
bv_make_pki "$work" >/dev/null 2>&1
peers_port=$(bv_free_port)
python3 "$here/forwarder_peers.py" server "$peers_port" "$work/$BV_TLS_NAME.pem" \
  "$work/$BV_TLS_NAME.key" >"$work/peers.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$peers_port" || exit 1

# The page is read by the python that has Prometheus's client library.
metrics_python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import prometheus_client' 2>/dev/null; then metrics_python=$candidate; break; fi
done
[ -n "$metrics_python" ] || { echo "FAIL python3-prometheus-client is not installed"; exit 1; }

failed=0
log="$work/service.log"
fail() { echo "FAIL $1"; sed 's/^/    log: /' "$log" | tail -15; failed=$((failed + 1)); }
check() { if [ "$2" = ok ]; then echo "ok   $1"; else echo "    $2"; fail "$1"; fi; }
client() { timeout $((60 * BV_TIME_SCALE)) python3 "$here/service_test.py" "$@" 2>&1; }
metrics() { timeout $((60 * BV_TIME_SCALE)) "$metrics_python" "$here/service_test.py" metrics "$metrics_port" "$@" 2>&1; }

# Listening is told by the socket table, not by a connection of our own,
# which the service would count.
listening() { ss -ltnH "sport = :$1" | grep -q .; }
wait_listening() {
  local tries=0
  until listening "$1"; do
    tries=$((tries + 1)); [ "$tries" -ge 600 ] && return 1; sleep 0.1
  done
}
# wait_log COUNT PATTERN: until the log holds COUNT lines matching.
wait_log() {
  local tries=0
  until [ "$(grep -Ec -- "$2" "$log" 2>/dev/null)" -ge "$1" ]; do
    tries=$((tries + 1)); [ "$tries" -ge 600 ] && return 1; sleep 0.1
  done
}
log_count() { grep -Ec -- "$1" "$log"; }

alpha_port=$(bv_free_port); beta_port=$(bv_free_port); gamma_port=$(bv_free_port)
metrics_port=$(bv_free_port)

# start_service DRAIN-MS: the service over $work/settings, its pid in $service_pid.
start_service() {
  : >"$log"
  "$service" "$work/settings" </dev/null 2>>"$log" &
  service_pid=$!
  BV_SERVER_PIDS+=("$service_pid")
}
# hold NAME PORT, release NAME, released NAME.
source "$here/held_connections.sh"

# service_keys WORKERS: the keys before the first section.
service_keys() {
  cat <<KEYS
workers = $1
drain-timeout = $((20000 * BV_TIME_SCALE))
metrics = 127.0.0.1:$metrics_port
log = $log
ca-file = $work/ca.pem
resolve = $BV_TLS_NAME:127.0.0.1
KEYS
}
# section NAME PORT [KEY = VALUE]: a tunnel to the TLS server.
section() { printf '[%s]\nlisten = 127.0.0.1:%s\nconnect = %s:%s\n%s\n' "$1" "$2" "$BV_TLS_NAME" "$peers_port" "${3:-}"; }
{ service_keys 2; section alpha "$alpha_port" "verbose = yes"; section beta "$beta_port"; } >"$work/settings"
start_service
wait_listening "$alpha_port" && wait_listening "$beta_port" && wait_listening "$metrics_port" ||
  fail "the service did not listen"

# Two sections, each connection's line when it ends, -v's when it begins.
for text in aaa bbb ccc; do check "alpha forwards '$text'" "$(client echo "$alpha_port" "$text")"; done
for text in ddd eee; do check "beta forwards '$text'" "$(client echo "$beta_port" "$text")"; done
wait_log 5 ' result=ok' || fail "five connections' end lines"
line='service=alpha client=127\.0\.0\.1:[0-9]+ destination='"$BV_TLS_NAME"':'"$peers_port"' mode=direct gateway=- protocol="?TLS[^ ]* ?[0-9.]*"? cipher=[^ ]+ resumed=(yes|no|unknown) bytes_up=9 bytes_down=10 duration_ms=[0-9]+ result=ok$'
[ "$(log_count "$line")" -eq 3 ] && echo "ok   one key=value line per ended connection, with its counts" ||
  fail "alpha's three end lines do not read as wanted: $line"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z service=beta ' "$log" &&
  echo "ok   each line starts with an RFC 3339 time" || fail "no RFC 3339 time in front"
[ "$(log_count 'event=begin service=alpha')" -eq 3 ] && [ "$(log_count 'event=begin service=beta')" -eq 0 ] &&
  echo "ok   -v adds the beginning's line, in its own section only" || fail "the beginning's lines"

# The metrics page, summed over the workers.
check "the metrics page counts what was done" "$(metrics \
  'brenvale_connections_total{result="ok",service="alpha"}=3' \
  'brenvale_connections_total{result="ok",service="beta"}=2' \
  'brenvale_connections_total{result="failed",service="alpha"}=0' \
  'brenvale_connections_active{service="alpha"}=0' \
  'brenvale_bytes_total{direction="up",service="alpha"}=27' \
  'brenvale_bytes_total{direction="down",service="alpha"}=30' \
  'brenvale_handshake_seconds_count{service="alpha"}=3' \
  'brenvale_handshake_seconds_bucket{le="+Inf",service="beta"}=2' \
  'brenvale_reloads_total{result="ok"}=0' 'brenvale_workers=4')"

# A worker killed while the others serve: only its own connections go.
hold held "$alpha_port" || fail "a connection could not be held open"
check "an open connection is counted as active" \
  "$(metrics 'brenvale_connections_active{service="alpha"}=1')"
beta_worker=$(grep -Eo 'service=beta worker=[0-9]+' "$log" | head -1 | cut -d= -f3)
kill -9 "$beta_worker"
wait_log 1 "worker $beta_worker ended with signal 9" && echo "ok   the dead worker is logged with its end" ||
  fail "the dead worker is not logged"
wait_log 5 ' worker=[0-9]+ started' || fail "no worker started again"
check "beta still serves" "$(client echo "$beta_port" six)"
release held; check "alpha's open connection goes on" "$(released held)"
check "the workers are four again" "$(metrics 'brenvale_workers=4')"

# Reload, good: alpha kept without -v, beta removed, gamma added; a
# connection open across it goes on.
hold across "$alpha_port" || fail "a connection could not be held open"
{ service_keys 1; section alpha "$alpha_port"; section gamma "$gamma_port"; } >"$work/settings"
begins=$(log_count 'event=begin service=alpha')
kill -HUP "$service_pid"
wait_log 1 'reload: .* read again: 2 tunnel' || fail "the reload is not logged"
wait_listening "$gamma_port" && check "an added section listens and forwards" "$(client echo "$gamma_port" seven)"
check "a removed section stops listening" "$(client refused "$beta_port")"
release across; check "a connection open across the reload goes on" "$(released across)"
check "alpha forwards with its new settings" "$(client echo "$alpha_port" eight)"
[ "$(log_count 'event=begin service=alpha')" -eq "$begins" ] && echo "ok   new connections take the new settings (no -v)" ||
  fail "a new connection still logged its beginning"

# Reload, bad: the running settings stay whole.
echo "no-such-option = yes" >>"$work/settings"
kill -HUP "$service_pid"
wait_log 1 'reload: .*no-such-option.*the running settings stay' && echo "ok   a file that does not load is refused, logged" ||
  fail "the bad file's refusal is not logged"
check "alpha and gamma still forward" "$( [ "$(client echo "$alpha_port" nine)" = ok ] && client echo "$gamma_port" ten)"
check "the reloads are counted" "$(metrics 'brenvale_reloads_total{result="ok"}=1' 'brenvale_reloads_total{result="failed"}=1')"

# Drain with time enough: new connections refused at once, the open one
# finishes, exit 0.
hold last "$alpha_port" || fail "a connection could not be held open"
kill -TERM "$service_pid"
check "a drain refuses new connections" "$(client refused "$alpha_port")"
release last; check "the open connection finishes in the drain" "$(released last)"
wait "$service_pid"; status=$?
[ "$status" -eq 0 ] && grep -q 'drain: every connection finished' "$log" &&
  echo "ok   every connection finished: exit 0" || fail "drained service exited $status"

# Drain whose time runs out: exit 1, the cut connection counted.
sed -i "s/^drain-timeout = [0-9]*/drain-timeout = 500/" "$work/settings"
sed -i '$d' "$work/settings"
start_service
wait_listening "$alpha_port" || fail "the service did not listen again"
hold stuck "$alpha_port" || fail "a connection could not be held open"
kill -TERM "$service_pid"
wait "$service_pid"; status=$?
[ "$status" -eq 1 ] && grep -q 'drain-timeout of 500 ms ran out; 1 connection(s) cut' "$log" &&
  echo "ok   the drain's time ran out: exit 1, one connection cut" || fail "timed-out drain exited $status"
release stuck >/dev/null

# idle-timeout and max-connections, each a section's own, bound the section
# over both its workers: the third connection to [capped] is refused though
# the second went to the other worker, and [idle] closes a quiet connection
# while one held as long on [capped] goes on.
peers() { timeout $((120 * BV_TIME_SCALE)) python3 "$here/forwarder_peers.py" "$@" 2>&1; }
{ service_keys 2; section idle "$alpha_port" "idle-timeout = 600"; section capped "$beta_port" "max-connections = 2"; } >"$work/settings"
start_service
wait_listening "$alpha_port" && wait_listening "$beta_port" || fail "the service did not listen for the bounds"
check "max-connections = 2 bounds its section over two workers" "$(peers limit "$beta_port")"
hold patient "$beta_port" || fail "a connection could not be held open"
check "idle-timeout = 600 closes its section's quiet connection" "$(peers idle "$alpha_port" 600)"
release patient; check "  and not the other section's" "$(released patient)"
kill -TERM "$service_pid"; wait "$service_pid"

# Spread: connections held one after another, each once the last is open,
# on a section with as many workers, land one on each worker.  Before the
# connections, every worker waits on the listener (its epoll set watches
# descriptor 3), so none is still starting.
spread=4
{ service_keys "$spread"; section spread "$alpha_port"; } >"$work/settings"
start_service
wait_listening "$alpha_port" || fail "the service did not listen for the spread"
wait_log "$spread" 'service=spread worker=[0-9]+ started' || fail "the spread's workers did not start"
waiting_on_listener() { grep -qsE '^tfd: +3 ' /proc/"$1"/fdinfo/*; }
for pid in $(grep -Eo 'service=spread worker=[0-9]+' "$log" | cut -d= -f3); do
  tries=0
  until waiting_on_listener "$pid"; do
    tries=$((tries + 1)); [ "$tries" -ge 600 ] && { fail "worker $pid never waited on the listener"; break; }; sleep 0.05
  done
done
for i in $(seq "$spread"); do hold "spread$i" "$alpha_port" || fail "spread connection $i was not held open"; done
# The served end of each held connection, by the worker holding it.
holders=$(ss -tnpH state established "sport = :$alpha_port" | grep -Eo 'pid=[0-9]+' | sort -u | wc -l)
[ "$holders" -eq "$spread" ] && echo "ok   $spread connections held one after another are on $spread workers" ||
  fail "$spread connections held one after another are on $holders worker(s)"
for i in $(seq "$spread"); do release "spread$i" >/dev/null; done
kill -TERM "$service_pid"; wait "$service_pid"

if [ "$failed" -ne 0 ]; then echo "$failed check(s) failed"; exit 1; fi
echo "all checks passed"
