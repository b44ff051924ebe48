#!/usr/bin/env bash
# brenvale-connect --config FILE as an operator runs it, between curl and
# real servers on loopback: three tunnels (direct to openssl s_server, through
# a relay gateway that wants Basic credentials, and to the gateway on the
# destination's own address) under a notify listener; their log lines and the
# metrics page; a reload adding a tunnel while 100 MiB run through another; a
# file that no longer loads and a CA file that no longer loads; SIGUSR1's new
# log file; the watchdog; the drain with and without its time running out;
# a socket passed by systemd-socket-activate; --check on the shipped example.
# Every process is stopped by its id.
# Usage: service_e2e_test.sh PATH-TO-brenvale-connect
set -uo pipefail
client=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
trap 'bv_stop_servers; rm -rf "$work"' EXIT
bv_make_pki "$work" >/dev/null 2>&1
tls_port=$(bv_free_port); web_port=$(bv_free_port)
gateway_port=$(bv_free_port); proxy_port=$(bv_free_port)
auth_gateway_port=$(bv_free_port); auth_proxy_port=$(bv_free_port)
direct_port=$(bv_free_port); relay_port=$(bv_free_port); star_port=$(bv_free_port)
added_port=$(bv_free_port); metrics_port=$(bv_free_port)
printf 'right-password\n' >"$work/password"
chmod 600 "$work/password"
bv_start_destination "$work" "$web_port" || exit 1
head -c $((100 << 20)) /dev/urandom >"$work/www/big.bin"
big=$(sha256sum <"$work/www/big.bin" | cut -d' ' -f1)
# s_server -WWW serves the files of its folder (one connection at a time).
(cd "$work/www" && exec openssl s_server -quiet -accept "127.0.0.1:$tls_port" \
  -cert "$work/$BV_TLS_NAME.pem" -key "$work/$BV_TLS_NAME.key" -WWW </dev/null >"$work/s_server.log" 2>&1) &
BV_SERVER_PIDS+=($!)
bv_wait_port "$tls_port" || exit 1
bv_start_gateway "$work" open "$gateway_port" "$proxy_port" || exit 1
bv_start_gateway "$work" auth "$auth_gateway_port" "$auth_proxy_port" tester right-password || exit 1

failed=0
log="$work/service.log"
notes="$work/notify.log"
fail() { echo "FAIL $1"; sed 's/^/    log: /' "$log" | tail -15; failed=$((failed + 1)); }
pass() { echo "ok   $1"; }
# show PREFIX FILE PATTERN: the matching lines, for the reader of the output.
show() { grep -E -- "$3" "$2" | sed "s/^/    $1| /"; }
helper() { timeout $((180 * BV_TIME_SCALE)) python3 "$here/service_e2e_test.py" "$@" 2>&1; }
# The page is read by the python that has Prometheus's client library.
metrics_python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import prometheus_client' 2>/dev/null; then metrics_python=$candidate; break; fi
done
[ -n "$metrics_python" ] || { echo "FAIL python3-prometheus-client is not installed"; exit 1; }
metrics() { timeout $((60 * BV_TIME_SCALE)) "$metrics_python" "$here/service_test.py" metrics "$metrics_port" "$@" 2>&1; }
refused() { timeout $((60 * BV_TIME_SCALE)) python3 "$here/service_test.py" refused "$1" 2>&1; }
# fetch NAME PORT [PATH]: curl through a tunnel gets the page.
page='brenvale demo page'
fetch() {
  local out
  out=$(timeout $((30 * BV_TIME_SCALE)) curl -sS --max-time $((20 * BV_TIME_SCALE)) "http://127.0.0.1:$2/${3:-}" 2>&1)
  if grep -q -- "$page" <<<"$out"; then pass "$1"; else echo "    curl: ${out:0:200}"; fail "$1"; fi
}
# wait_in FILE COUNT PATTERN: until FILE holds COUNT lines matching.
wait_in() {
  local tries=0 count
  until count=$(grep -Ec -- "$3" "$1" 2>/dev/null); [ "${count:-0}" -ge "$2" ]; do
    tries=$((tries + 1)); [ "$tries" -ge $((600 * BV_TIME_SCALE)) ] && return 1; sleep 0.1
  done
}
listening() { ss -ltnH "sport = :$1" | grep -q .; }

# The notify listener, on an abstract name (no path length to mind).
export NOTIFY_SOCKET="@brenvale-e2e-$$-$RANDOM"
python3 "$here/service_e2e_test.py" notify "$NOTIFY_SOCKET" "$notes" &
BV_SERVER_PIDS+=($!)
wait_in "$notes" 1 '^listening$' || { echo "FAIL the notify listener did not start"; exit 1; }

# write_file DRAIN-MS [EXTRA-SECTION-LINES]: the service file.
write_file() {
  cat >"$work/tunnels.conf" <<CONF
# Three tunnels, two workers each.
log = $log
metrics = 127.0.0.1:$metrics_port
workers = 2
drain-timeout = $1
ca-file = $work/ca.pem
resolve = $BV_TLS_NAME:127.0.0.1
resolve = $BV_GATEWAY_NAME:127.0.0.1
timeout = $((8000 * BV_TIME_SCALE))

[direct]
direct = yes
listen = 127.0.0.1:$direct_port
connect = $BV_TLS_NAME:$tls_port

[relay]
via = $BV_GATEWAY_NAME:$auth_gateway_port
proxy-user = tester
proxy-password-file = $work/password
listen = 127.0.0.1:$relay_port
connect = 127.0.0.1:$web_port

[star]
star-port = $gateway_port
servername = $BV_GATEWAY_NAME
listen = 127.0.0.1:$star_port
connect = localhost:$web_port
${2:-}
CONF
}
# start: the service over the file, its pid in $service_pid; waits for READY=1.
start() {
  rm -f "$log.1"; : >"$log"; : >"$notes"
  "$client" --config "$work/tunnels.conf" </dev/null 2>>"$log" &
  service_pid=$!
  BV_SERVER_PIDS+=("$service_pid")
  wait_in "$notes" 1 '^READY=1$'
}
# hold NAME PORT: 100 MiB from the direct tunnel, paused after its first MiB
# until release NAME; then $NAME.out holds the size and SHA-256 that arrived.
hold() {
  rm -f "$work/$1.ready" "$work/$1.go"
  helper download "$2" big.bin "$work/$1.ready" "$work/$1.go" >"$work/$1.out" &
  eval "${1}_pid=$!"
  BV_SERVER_PIDS+=($!)
  local tries=0
  until [ -e "$work/$1.ready" ]; do tries=$((tries + 1)); [ "$tries" -ge 3000 ] && return 1; sleep 0.05; done
}
release() { touch "$work/$1.go"; local pid="${1}_pid"; wait "${!pid}"; }
whole() { [ "$(cat "$work/$1.out")" = "$((100 << 20)) $big" ]; }

# --- three tunnels under a notify listener -----------------------------------
write_file $((20000 * BV_TIME_SCALE))
if start; then pass "READY=1 once the three tunnels listen"; else fail "no READY=1"; fi
show notify "$notes" .
fetch "curl, straight to s_server" "$direct_port" index.html
fetch "curl, through the gateway with stored credentials" "$relay_port"
fetch "curl, to the gateway on the destination" "$star_port"
wait_in "$log" 3 ' result=ok$' || fail "three connections' end lines"
show log "$log" 'result=ok$'
for name in direct relay star; do
  grep -Eq "service=$name client=127\.0\.0\.1:[0-9]+ destination=[^ ]+ mode=[a-z]+ .* bytes_up=[1-9][0-9]* bytes_down=[1-9][0-9]* duration_ms=[0-9]+ result=ok$" "$log" &&
    pass "$name's connection is logged with its byte counts" || fail "$name's end line"
done
grep -q 'service=relay .*mode=relay gateway=gateway.brenvale.test' "$log" &&
  grep -q 'service=star .*mode=star' "$log" && pass "each line names its mode" || fail "the modes in the lines"
# The page agrees with the log.
bytes() { grep "service=$1 " "$log" | grep -o "bytes_$2=[0-9]*" | cut -d= -f2 | awk "{ s += \$1 } END { print s }"; }
out=$(metrics 'brenvale_connections_total{result="ok",service="direct"}=1' \
  'brenvale_connections_total{result="ok",service="relay"}=1' \
  'brenvale_connections_total{result="ok",service="star"}=1' \
  "brenvale_bytes_total{direction=\"up\",service=\"relay\"}=$(bytes relay up)" \
  "brenvale_bytes_total{direction=\"down\",service=\"direct\"}=$(bytes direct down)" \
  'brenvale_connections_active{service="star"}=0' 'brenvale_workers=6')
[ "$out" = ok ] && pass "the metrics page counts what was done" || { echo "    $out"; fail "the metrics page"; }
curl -s "http://127.0.0.1:$metrics_port/metrics" >"$work/metrics.txt"
show metrics "$work/metrics.txt" '^brenvale_(connections_total|bytes_total\{.*relay|workers)'

# --- reload: a tunnel added while 100 MiB run through another ----------------
hold bulk "$direct_port" || fail "the transfer did not begin"
write_file $((20000 * BV_TIME_SCALE)) "[added]
via = $BV_GATEWAY_NAME:$gateway_port
listen = 127.0.0.1:$added_port
connect = 127.0.0.1:$web_port"
: >"$notes"
kill -HUP "$service_pid"
wait_in "$notes" 1 '^READY=1$' && grep -Eq '^RELOADING=1 MONOTONIC_USEC=[0-9]+$' "$notes" &&
  pass "RELOADING=1 with MONOTONIC_USEC, then READY=1" || fail "the reload's notify datagrams"
show notify "$notes" .
wait_in "$log" 1 'reload: .* read again: 4 tunnel' || fail "the reload is not logged"
show log "$log" 'reload:'
listening "$added_port" && fetch "the added tunnel serves" "$added_port" || fail "the added tunnel does not listen"
release bulk
whole bulk && pass "the 100 MiB open across the reload arrived whole" ||
  fail "the transfer across the reload: $(cat "$work/bulk.out")"
show log "$log" 'service=direct .*bytes_down=1[0-9]{8}'

# A file that no longer loads: the running settings stay, the reason logged.
echo "no-such-key = 1" >>"$work/tunnels.conf"
: >"$notes"
kill -HUP "$service_pid"
wait_in "$log" 1 'reload: .*tunnels\.conf:[0-9]+: no-such-key: unknown key; the running settings stay' &&
  pass "a file that does not load is refused, its line and key logged" || fail "the bad file's refusal"
show log "$log" 'running settings stay'
fetch "the added tunnel still serves" "$added_port"
fetch "the relay still serves" "$relay_port"
# A CA file that no longer loads: the file parses, the section does not
# start, and the running settings stay whole.
sed -i '$d' "$work/tunnels.conf"
printf 'not a certificate\n' >"$work/broken-ca.pem"
sed -i "s#^ca-file = .*#ca-file = $work/broken-ca.pem#" "$work/tunnels.conf"
kill -HUP "$service_pid"
wait_in "$log" 1 'reload: service=[a-z]+ does not load; the running settings stay' &&
  pass "a CA file that no longer loads is refused" || fail "the broken CA file's refusal"
show log "$log" 'does not load'
fetch "the direct tunnel still serves with its CA" "$direct_port" index.html
out=$(metrics 'brenvale_reloads_total{result="ok"}=1' 'brenvale_reloads_total{result="failed"}=2')
[ "$out" = ok ] && pass "the reloads are counted" || { echo "    $out"; fail "the reload counts"; }

# SIGUSR1 opens the log file again, as logrotate has it after moving it.
mv "$log" "$log.1"
kill -USR1 "$service_pid"
wait_in "$log" 1 'log: .* opened again' && pass "SIGUSR1 opens the log file again" || fail "no log after SIGUSR1"
fetch "a connection after the log moved" "$relay_port"
wait_in "$log" 1 'service=relay .*result=ok' && pass "its line is in the new log file" ||
  fail "the connection's line after SIGUSR1"

# --- drain -------------------------------------------------------------------
hold last "$direct_port" || fail "the transfer did not begin"
: >"$notes"
kill -TERM "$service_pid"
wait_in "$notes" 1 '^STOPPING=1$' && pass "STOPPING=1 when the drain begins" || fail "no STOPPING=1"
out=$(refused "$relay_port")
[ "$out" = ok ] && pass "a drain refuses new connections" || { echo "    $out"; fail "a new connection in the drain"; }
release last
whole last && pass "the open transfer finishes whole in the drain" || fail "the drained transfer: $(cat "$work/last.out")"
wait "$service_pid"; status=$?
[ "$status" -eq 0 ] && grep -q 'drain: every connection finished' "$log" && pass "every connection finished: exit 0" ||
  fail "the drained service exited $status"
show log "$log" 'drain:'

# Its time running out: exit 1, the cut connection counted.  This start
# runs under the watchdog too, which hears WATCHDOG=1 at half its interval.
write_file 300
WATCHDOG_USEC=400000 start || fail "no READY=1 at the second start"
wait_in "$notes" 2 '^WATCHDOG=1$' && pass "WATCHDOG=1 at half of WATCHDOG_USEC" || fail "no WATCHDOG=1"
hold stuck "$direct_port" || fail "the transfer did not begin"
kill -TERM "$service_pid"
wait "$service_pid"; status=$?
[ "$status" -eq 1 ] && grep -q 'drain: drain-timeout of 300 ms ran out; 1 connection(s) cut' "$log" &&
  pass "the drain's time ran out: exit 1, one connection cut" || fail "the timed-out drain exited $status"
show log "$log" 'drain:'
release stuck

# --- a socket passed by systemd-socket-activate ------------------------------
# It starts the service at the first connection; [web]'s own listen port
# stays unbound: it serves on the socket passed.
if command -v systemd-socket-activate >/dev/null; then
  passed_port=$(bv_free_port); own_port=$(bv_free_port)
  cat >"$work/web.conf" <<CONF
log = $log
resolve = $BV_GATEWAY_NAME:127.0.0.1
ca-file = $work/ca.pem
[web]
via = $BV_GATEWAY_NAME:$gateway_port
listen = 127.0.0.1:$own_port
connect = 127.0.0.1:$web_port
CONF
  : >"$log"; : >"$notes"
  systemd-socket-activate -l "127.0.0.1:$passed_port" --fdname=web -E NOTIFY_SOCKET \
    "$client" --config "$work/web.conf" </dev/null 2>>"$log" &
  activated_pid=$!
  BV_SERVER_PIDS+=("$activated_pid")
  wait_in "$log" 1 "Listening on 127.0.0.1:$passed_port" || fail "systemd-socket-activate did not listen"
  fetch "the section named web serves on the socket passed to it" "$passed_port"
  wait_in "$notes" 1 '^READY=1$' || fail "no READY=1 under socket activation"
  listening "$own_port" && fail "it bound its own listen port too" || pass "nothing bound of its own"
  kill -TERM "$activated_pid"; wait "$activated_pid"
else
  echo "skip systemd-socket-activate is not installed"
fi

# --- the shipped example -----------------------------------------------------
out=$("$client" --config "$here/../../packaging/examples/tunnels.conf" --check 2>&1); status=$?
[ "$status" -eq 0 ] && grep -q 'web' <<<"$out" && pass "--check accepts the shipped example" ||
  { echo "    $out" | head -5; fail "--check on the example exited $status"; }

if [ "$failed" -ne 0 ]; then echo "$failed check(s) failed"; exit 1; fi
echo "all checks passed"
