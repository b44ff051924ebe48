#!/usr/bin/env bash
# brenvale-connect over IPv6 on loopback: destinations only IPv6 reaches,
# names with an IPv6 and an IPv4 address (a preloaded resolver gives every
# name ending in .dual.test ::1 and 127.0.0.1) raced by happy eyeballs,
# whichever address answers or not, and the forwarder and the service
# listening on ::1.
# Skipped (status 77) where loopback has no IPv6.  Every process started
# here is stopped by its id.
# Usage: ipv6_test.sh PATH-TO-brenvale-connect PATH-TO-DUAL-RESOLVER.so
set -uo pipefail
client=$1
dual_resolver=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

if ! awk '$1 == "00000000000000000000000000000001" && $6 == "lo" { found = 1 } END { exit !found }' \
    /proc/net/if_inet6 2>/dev/null; then
  echo "SKIP: loopback has no IPv6 address (::1), so nothing here can be shown"
  exit 77
fi

work=$(mktemp -d)
trap 'bv_stop_servers; rm -rf "$work"' EXIT
bv_make_pki "$work" >/dev/null 2>&1 || exit 1
source "$here/../shared/verdicts.sh"

# wait_listening ADDRESS PORT: until something listens there (60 s at most).
wait_listening() {
  local tries=0
  until ss -Hltn "src [$1]:$2" 2>/dev/null | grep -q LISTEN ||
        ss -Hltn "src $1:$2" 2>/dev/null | grep -q LISTEN; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "nothing listens on $1 port $2" >&2; return 1; }
    sleep 0.1
  done
}

# s_server ADDRESS PORT: the status page server on one address alone.
s_server() {
  local at=$1
  case "$1" in *:*) at="[$1]" ;; esac
  openssl s_server -quiet -accept "$at:$2" -cert "$work/$BV_TLS_NAME.pem" \
    -key "$work/$BV_TLS_NAME.key" -www </dev/null >"$work/s_server-$2.log" 2>&1 &
  BV_SERVER_PIDS+=($!)
  wait_listening "$1" "$2"
}

# blackhole PORT: a listener on [::1]:PORT whose accept queue is full, so a
# connection request there goes unanswered (no refusal either).
blackhole() {
  python3 - "$1" "$work/blackhole-$1" <<'PY' &
import socket, sys, time
server = socket.socket(socket.AF_INET6)
server.bind(("::1", int(sys.argv[1])))
server.listen(0)
held = socket.create_connection(("::1", int(sys.argv[1])))  # takes the one place
open(sys.argv[2], "w").close()
time.sleep(3600)
PY
  BV_SERVER_PIDS+=($!)
  local tries=0
  until [ -e "$work/blackhole-$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "the blackhole on [::1]:$1 did not start" >&2; return 1; }
    sleep 0.1
  done
}

v6_port=$(bv_free_port); v4_port=$(bv_free_port); both_port=$(bv_free_port); hole_port=$(bv_free_port)
s_server ::1 "$v6_port" || exit 1
s_server 127.0.0.1 "$v4_port" || exit 1
s_server ::1 "$both_port" || exit 1
s_server 127.0.0.1 "$both_port" || exit 1
s_server 127.0.0.1 "$hole_port" || exit 1
blackhole "$hole_port" || exit 1

# An instrumented client wants its sanitizer's library first; the resolver
# preloaded before it is no instrumented code, so the order does not matter.
asan_order=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
common=(--ca-file "$work/ca.pem" --no-progress --timeout $((8000 * BV_TIME_SCALE)) -v)
named=(--servername "$BV_TLS_NAME")

# check NAME WANT-STATUS STDERR-PATTERN -- ARGUMENTS: one run of the client
# with the dual resolver preloaded; standard output must be the status page
# when WANT-STATUS is 0.  Its time in seconds is left in $took.
check() {
  local name=$1 want=$2 pattern=$3
  shift 4
  local started status=0
  started=$(date +%s.%N)
  printf 'GET / HTTP/1.0\r\n\r\n' | timeout $((30 * BV_TIME_SCALE)) env LD_PRELOAD="$dual_resolver" "${asan_order[@]}" \
    "$client" "${common[@]}" "$@" >"$work/out" 2>"$work/err" || status=$?
  took=$(python3 -c "print(round($(date +%s.%N) - $started, 2))")
  local why=""
  [ "$status" -eq "$want" ] || why="exit status $status, wanted $want"
  if [ -z "$why" ] && [ "$want" -eq 0 ] && ! grep -q 'HTTP/1.0 200 ok' "$work/out"; then
    why="no status page"
  fi
  if [ -z "$why" ] && ! grep -Eq -- "$pattern" "$work/err"; then why="standard error lacks /$pattern/"; fi
  if [ -n "$why" ]; then
    echo "FAIL $name: $why"
    sed 's/^/    err: /' "$work/err" | head -12
    failed=$((failed + 1))
  else
    echo "ok   $name (${took} s)"
    passed=$((passed + 1))
  fi
}

# within NAME LOW HIGH: the last check took LOW to HIGH seconds (HIGH scaled).
within() {
  local high
  high=$(python3 -c "print($3 * $BV_TIME_SCALE)")
  if python3 -c "import sys; sys.exit(0 if $2 <= $took <= $high else 1)"; then
    echo "ok   $1: $took s"
    passed=$((passed + 1))
  else
    echo "FAIL $1: took $took s, wanted $2 to $high"
    failed=$((failed + 1))
  fi
}

# The forms of an IPv6 destination: mapped by --resolve, bare or in
# brackets, and given as the address itself.
for form in "[::1]" "::1"; do
  check "--resolve NAME:$form, a destination only IPv6 reaches" 0 "peer: \\[::1\\]:$v6_port" -- \
    --resolve "$BV_TLS_NAME:$form" "$BV_TLS_NAME" "$v6_port"
done
check "[::1]:PORT as the destination" 0 "peer: \\[::1\\]:$v6_port" -- "${named[@]}" "[::1]:$v6_port"
check "::1 PORT as the destination" 0 "peer: \\[::1\\]:$v6_port" -- "${named[@]}" ::1 "$v6_port"

# Happy eyeballs over a name with both families.
check "both answer: IPv6 wins" 0 "peer: \\[::1\\]:$both_port" -- "${named[@]}" www.dual.test "$both_port"
check "IPv6 refused: IPv4 at once" 0 "peer: 127\\.0\\.0\\.1:$v4_port" -- "${named[@]}" www.dual.test "$v4_port"
within "IPv6 refused: no head start waited" 0 2
check "IPv6 unanswered: IPv4 after the head start" 0 "peer: 127\\.0\\.0\\.1:$hole_port" -- \
  "${named[@]}" --connect-timeout $((20000 * BV_TIME_SCALE)) www.dual.test "$hole_port"
within "IPv6 unanswered: IPv4 after 250 ms, long before the bound" 0.25 5
check "IPv4 refused: IPv6 alone" 0 "peer: \\[::1\\]:$v6_port" -- "${named[@]}" www.dual.test "$v6_port"
closed_port=$(bv_free_port)
check "both refused: a refused connection" 4 "connecting to www\\.dual\\.test:$closed_port .*refused" -- \
  "${named[@]}" www.dual.test "$closed_port"
check "only an unanswered IPv6 address: the connect bound" 4 "timed out" -- \
  --resolve "$BV_TLS_NAME:[::1]" --connect-timeout 400 "$BV_TLS_NAME" "$hole_port"
within "only an unanswered IPv6 address: ends at the bound" 0.4 5
check "localhost with both families keeps its IPv4 answer" 0 "looking up localhost: 127\\.0\\.0\\.1( |$)" -- \
  "${named[@]}" localhost "$v4_port"
check "a name of IPv4 addresses alone keeps them" 0 "looking up $BV_TLS_NAME: 127\\.0\\.0\\.1 " -- \
  --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$v4_port"

# judge NAME CONDITION-STATUS (verdicts.sh): a judgement of the runner's
# own; the forwarder's log shown on failure.
verdict_show() { sed 's/^/    log: /' "$log" | head -12; }

# forward ARGUMENTS: a forwarder on [::1]:$listen_port (fresh), its log in
# $log, the dual resolver preloaded; stopped by its id.
forwarders=0
forward() {
  listen_port=$(bv_free_port)
  forwarders=$((forwarders + 1))
  log=$work/forwarder-$forwarders.log
  env LD_PRELOAD="$dual_resolver" "${asan_order[@]}" setsid "$client" --listen "[::1]:$listen_port" "${common[@]}" "$@" \
    </dev/null 2>"$log" &
  BV_SERVER_PIDS+=($!)
  wait_listening ::1 "$listen_port"
}

# page [PORT]: what curl -g gets from [::1]:PORT (the forwarder's by default).
page() { curl -sgi --max-time $((20 * BV_TIME_SCALE)) "http://[::1]:${1:-$listen_port}/"; }

# The forwarder's connections are raced in its fibers: the destination's
# IPv6 address unanswered, each connection still gets the page.
if forward "${named[@]}" --connect-timeout $((20000 * BV_TIME_SCALE)) www.dual.test "$hole_port"; then
  for round in 1 2; do
    page | grep -q 'HTTP/1.0 200 ok'
    judge "forwarder on [::1], connection $round: the page through the raced destination" $?
  done
  grep -q "listening=\\[::1\\]:$listen_port destination=www.dual.test:$hole_port" "$log"
  judge "forwarder's log writes its IPv6 address in brackets" $?
else
  judge "forwarder on [::1]:$listen_port listens" 1
fi
# A destination that refuses: the connection's failure names its client.
if forward --resolve "$BV_TLS_NAME:[::1]" "$BV_TLS_NAME" "$closed_port"; then
  page >/dev/null
  tries=0
  until grep -q "connection 1 from \\[::1\\]:[0-9]*" "$log" || [ "$tries" -ge 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  grep -q "connection 1 from \\[::1\\]:[0-9]*" "$log"
  judge "forwarder: a failed connection names its IPv6 client [::1]:port" $?
else
  judge "forwarder on [::1]:$listen_port listens" 1
fi

# The service listening on [::1], its destination only IPv6 reaches.
service_port=$(bv_free_port)
log=$work/service.log
cat >"$work/ipv6.conf" <<CONF
log = stderr
workers = 1
ca-file = $work/ca.pem
resolve = $BV_TLS_NAME:[::1]
timeout = $((8000 * BV_TIME_SCALE))

[six]
direct = yes
listen = [::1]:$service_port
connect = $BV_TLS_NAME:$v6_port
CONF
env "${asan_order[@]}" "$client" --config "$work/ipv6.conf" </dev/null 2>"$log" &
BV_SERVER_PIDS+=($!)
if wait_listening ::1 "$service_port"; then
  page "$service_port" | grep -q 'HTTP/1.0 200 ok'
  judge "service listen = [::1]:PORT: the page from an IPv6-only destination" $?
else
  judge "service listen = [::1]:PORT listens" 1
fi

verdict_summary "ipv6"
