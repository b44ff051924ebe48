#!/usr/bin/env bash
# Failover against real servers on loopback: brenvale-connect --via GW1,GW2,
# the forwarder with the same list, and the service's connect = H1:P1, H2:P2.
# The next peer is tried when the TCP connect to one fails, each move
# logged; a certificate failure stops there.  Every process started here is
# stopped by its id.
# Usage: failover_test.sh PATH-TO-brenvale-connect
set -uo pipefail
client=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
trap 'bv_stop_servers; rm -rf "$work"' EXIT
chmod 711 "$work"  # the gateway's tinyproxy runs as nobody when we are root
bv_make_pki "$work" >/dev/null 2>&1 || exit 1
tls_port=$(bv_free_port); web_port=$(bv_free_port); expired_port=$(bv_free_port)
gateway_port=$(bv_free_port); proxy_port=$(bv_free_port); closed_port=$(bv_free_port)
bv_start_tls_server "$work" "$tls_port" || exit 1
bv_start_destination "$work" "$web_port" || exit 1
bv_start_gateway "$work" open "$gateway_port" "$proxy_port" || exit 1
# A TLS peer whose certificate has expired, in front of nothing.
openssl s_server -quiet -accept "127.0.0.1:$expired_port" -cert "$work/$BV_TLS_NAME-expired.pem" \
  -key "$work/$BV_TLS_NAME.key" -www </dev/null >"$work/expired.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$expired_port" || exit 1

# A peer that takes the TCP connection and closes it at once, in the
# handshake: a TLS failure, not a refused connect.
closing_port=$(bv_free_port)
python3 - "$closing_port" <<'PY' >/dev/null 2>&1 &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(16)
while True:
    server.accept()[0].close()
PY
BV_SERVER_PIDS+=($!)
bv_wait_port "$closing_port" || exit 1

trusted=(--ca-file "$work/ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1"
         --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress --timeout $((8000 * BV_TIME_SCALE)))
gw=$BV_GATEWAY_NAME
source "$here/../shared/verdicts.sh"
verdict_show() { sed 's/^/    err: /' "$1" | head -12; }

# check NAME WANT-STATUS MOVES STDOUT-PATTERN -- ARGUMENTS: one client run,
# which must exit WANT-STATUS, log MOVES moves to a next peer and print the
# pattern.
check() {
  local name=$1 want=$2 moves=$3 pattern=$4 status=0
  shift 5
  printf 'GET / HTTP/1.0\r\nHost: test\r\n\r\n' | timeout $((30 * BV_TIME_SCALE)) setsid -w \
    "$client" "${trusted[@]}" "$@" >"$work/out" 2>"$work/err" || status=$?
  local seen
  seen=$(grep -c 'failed before TLS: .*; trying .* next' "$work/err")
  [ "$status" -eq "$want" ] && [ "$seen" -eq "$moves" ] &&
    { [ -z "$pattern" ] || grep -Eq -- "$pattern" "$work/out"; }
  judge "$name (exit $status, $seen moves)" $? "$work/err"
}

page='brenvale demo page'
check "--via: the first gateway refuses, the second works" 0 1 "$page" -- \
  --via "$gw:$closed_port,$gw:$gateway_port" 127.0.0.1 "$web_port"
grep -q "$gw:$closed_port failed before TLS: 1100000: .*; trying $gw:$gateway_port next" "$work/err"
judge "--via: the move names both gateways and the reason" $? "$work/err"
check "--via: the first gateway works, the second is never tried" 0 0 "$page" -- \
  --via "$gw:$gateway_port,$gw:$closed_port" 127.0.0.1 "$web_port"
check "--via: a certificate failure on the first does not move on" 5 0 "" -- \
  --servername "$BV_TLS_NAME" --via "$BV_TLS_NAME:$expired_port,$BV_TLS_NAME:$gateway_port" \
  127.0.0.1 "$web_port"
check "--via: a gateway that closes in the handshake does not move on" 4 0 "" -- \
  --via "$gw:$closing_port,$gw:$gateway_port" 127.0.0.1 "$web_port"
other_closed=$(bv_free_port)
check "--via: two refusals, then the gateway" 0 2 "$page" -- \
  --via "$gw:$closed_port,[::1]:$other_closed,$gw:$gateway_port" --servername "$gw" 127.0.0.1 "$web_port"
check "--via: every gateway refuses: the last one's failure" 4 1 "" -- \
  --via "$gw:$closed_port,$gw:$closed_port" 127.0.0.1 "$web_port"

# wait_log FILE PATTERN COUNT: until FILE has COUNT lines matching (60 s at most).
wait_log() {
  local tries=0
  until [ "$(grep -Ec -- "$2" "$1")" -ge "$3" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || return 1
    sleep 0.1
  done
}

# The forwarder with the same list: each connection moves on by itself.
listen_port=$(bv_free_port)
setsid "$client" --listen "$listen_port" "${trusted[@]}" --via "$gw:$closed_port,$gw:$gateway_port" \
  127.0.0.1 "$web_port" </dev/null 2>"$work/forwarder.log" &
BV_SERVER_PIDS+=($!)
if bv_wait_port "$listen_port"; then
  for round in 1 2; do
    curl -s --max-time $((20 * BV_TIME_SCALE)) "http://127.0.0.1:$listen_port/" | grep -q "$page"
    judge "forwarder --via list, connection $round: the page through the second gateway" $? \
      "$work/forwarder.log"
  done
  wait_log "$work/forwarder.log" "connection [12] from .*: $gw:$closed_port failed before TLS.*trying $gw:$gateway_port next" 2
  judge "forwarder: each connection's move is logged" $? "$work/forwarder.log"
else
  judge "forwarder --via list listens" 1 "$work/forwarder.log"
fi

# A gateway that takes the connection, then closes it in the handshake:
# the forwarder's connection fails there too.
listen_port=$(bv_free_port)
setsid "$client" --listen "$listen_port" "${trusted[@]}" --via "$gw:$closing_port,$gw:$gateway_port" \
  127.0.0.1 "$web_port" </dev/null 2>"$work/closing.log" &
BV_SERVER_PIDS+=($!)
if bv_wait_port "$listen_port"; then
  ! curl -s --max-time $((20 * BV_TIME_SCALE)) "http://127.0.0.1:$listen_port/" | grep -q "$page"
  judge "forwarder: a gateway that closes in the handshake gives no page" $? "$work/closing.log"
  wait_log "$work/closing.log" "connection 1 from .*connect failed" 1 &&
    ! grep -q "trying" "$work/closing.log"
  judge "forwarder: ... and no move to the next gateway" $? "$work/closing.log"
else
  judge "forwarder with a closing first gateway listens" 1 "$work/closing.log"
fi

# The service's connect list, straight to the destination.
service_port=$(bv_free_port)
cat >"$work/failover.conf" <<CONF
log = stderr
workers = 1
ca-file = $work/ca.pem
resolve = $BV_TLS_NAME:127.0.0.1
timeout = $((8000 * BV_TIME_SCALE))

[failover]
direct = yes
listen = 127.0.0.1:$service_port
connect = $BV_TLS_NAME:$closed_port, $BV_TLS_NAME:$tls_port
CONF
"$client" --config "$work/failover.conf" </dev/null 2>"$work/service.log" &
BV_SERVER_PIDS+=($!)
if bv_wait_port "$service_port"; then
  curl -si --max-time $((20 * BV_TIME_SCALE)) "http://127.0.0.1:$service_port/" | grep -q 'HTTP/1.0 200 ok'
  judge "service connect = H:closed, H:PORT: the page from the second" $? "$work/service.log"
  wait_log "$work/service.log" "$BV_TLS_NAME:$closed_port failed before TLS.*trying $BV_TLS_NAME:$tls_port next" 1
  judge "service: the move is logged" $? "$work/service.log"
else
  judge "service with a connect list listens" 1 "$work/service.log"
fi

verdict_summary "failover"
