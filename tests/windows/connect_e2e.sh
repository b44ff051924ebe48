#!/usr/bin/env bash
# brenvale-connect end to end against the servers the OpenSSL suite uses
# (openssl s_server, stunnel in front of tinyproxy with and without Basic
# authentication, a silent server, a bulk TLS server), the same cases for
# either build of the client, so the two runs compare line by line:
#   connect_e2e.sh openssl  build/release/host/connect/brenvale-connect
#   connect_e2e.sh schannel wine STAGE/brenvale-connect.exe
# (the second with brenvale.dll and the SChannel VARNEX_B.dll beside the
# .exe, under a running wineserver).  Each case prints "ok" or "FAIL", its
# name and what was seen (exit status, the code, the protocol -v reports);
# the last line is "connect e2e KIND: N passed, N failed".  Every server
# started is stopped by its id at the end.
set -uo pipefail
kind=$1
shift
client=("$@")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
trap 'bv_stop_servers; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

# The gateway's tinyproxy runs as nobody when we are root: it must reach its log.
chmod 711 "$work"
bv_make_pki "$work"
tls_port=$(bv_free_port); tls12_port=$(bv_free_port); tls13_port=$(bv_free_port)
web_port=$(bv_free_port); gateway_port=$(bv_free_port); proxy_port=$(bv_free_port)
auth_gateway_port=$(bv_free_port); auth_proxy_port=$(bv_free_port)
closed_port=$(bv_free_port); silent_port=$(bv_free_port); bulk_port=$(bv_free_port)
printf 'right-password\n' > "$work/good-password"
printf 'wrong-password\n' > "$work/bad-password"
chmod 600 "$work/good-password" "$work/bad-password"

# s_server VERSION-OPTION PORT: the status page server, any version or one.
start_s_server() {
  openssl s_server -quiet $1 -accept "127.0.0.1:$2" -cert "$work/$BV_TLS_NAME.pem" \
    -key "$work/$BV_TLS_NAME.key" -www </dev/null >"$work/s_server-$2.log" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_port "$2"
}
start_s_server "" "$tls_port" || exit 1
start_s_server -tls1_2 "$tls12_port" || exit 1
start_s_server -tls1_3 "$tls13_port" || exit 1
bv_start_destination "$work" "$web_port" || exit 1
bv_start_gateway "$work" open "$gateway_port" "$proxy_port" || exit 1
bv_start_gateway "$work" auth "$auth_gateway_port" "$auth_proxy_port" tester right-password || exit 1

# What the platform's TLS offers: SChannel under Wine has no TLS 1.3, so a
# server or a client that insists on it fails there, cleanly, with the
# toolkit's code; and Wine's stream sizes overstate a record's overhead until
# the first record is sent.
if [ "$kind" = schannel ]; then
  newest='TLS 1\.2'
  gcm_overhead=261
  tls13_only=(4 "" 'failed: 1000050: the TLS handshake failed')
else
  newest='TLS 1\.3'
  gcm_overhead=29
  tls13_only=(0 'HTTP/1.0 200 ok' 'protocol: TLS 1\.3')
fi

trusted=(--ca-file "$work/ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1"
         --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress --timeout 8000)
request='GET / HTTP/1.0\r\nHost: test\r\n\r\n'
passed=0
failed=0

# What a run showed, for the comparison: the exit status, then the first
# library code of a failure or the protocol -v reported.
observed() {
  local status=$1 seen
  seen=$(grep -oE 'failed: [0-9]+' "$work/err" | head -n1 | sed 's/failed: /code /')
  [ -n "$seen" ] || seen=$(grep -oE 'protocol: TLS 1\.[0-9]' "$work/err" | head -n1)
  local overhead
  overhead=$(grep -oE 'overhead: [0-9]+' "$work/err" | head -n1)
  [ -z "$overhead" ] || seen="$seen, $overhead"
  echo "exit $status${seen:+, $seen}"
}

# check NAME EXPECTED-STATUS STDOUT-PATTERN STDERR-PATTERN -- client arguments
# Standard input is the request, or the file $check_input; 30 s at most.
check() {
  local name=$1 want_status=$2 out_pattern=$3 err_pattern=$4
  shift 5
  local status=0 input=${check_input:-}
  if [ -z "$input" ]; then
    input=$work/request
    printf "$request" >"$input"
  fi
  timeout 30 setsid -w "${client[@]}" "$@" <"$input" >"$work/out" 2>"$work/err" || status=$?
  local why=""
  [ "$status" -eq "$want_status" ] || why="exit status $status, wanted $want_status"
  if [ -z "$why" ] && [ -n "$out_pattern" ] && ! grep -Eq -- "$out_pattern" "$work/out"; then
    why="standard output lacks /$out_pattern/"
  fi
  if [ -z "$why" ] && [ -n "$err_pattern" ] && ! grep -Eq -- "$err_pattern" "$work/err"; then
    why="standard error lacks /$err_pattern/"
  fi
  if [ -n "$why" ]; then
    echo "FAIL $name: $why"
    sed 's/^/    out: /' "$work/out" | head -5
    sed 's/^/    err: /' "$work/err" | head -10
    failed=$((failed + 1))
  else
    echo "ok   $name: $(observed "$status")"
    passed=$((passed + 1))
  fi
}

# verdict NAME CONDITION-STATUS DETAIL: a check made by the harness itself.
verdict() {
  if [ "$2" -eq 0 ]; then
    echo "ok   $1: $3"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $3"
    failed=$((failed + 1))
  fi
}

page='brenvale demo page'
status_page='HTTP/1.0 200 ok'

check 'direct ("!"), the newest version both sides have' 0 "$status_page" "protocol: $newest" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
check 'direct, a TLS 1.2 server: TLS 1.2 reported by -v' 0 "$status_page" 'protocol: TLS 1\.2' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls12_port"
# Both toolkits negotiate ECDHE-ECDSA-AES256-GCM-SHA384 with it: a record
# adds its header, the explicit nonce and the tag, 29 bytes on the wire.
# -v asks before any record is sent, when the SChannel toolkit has only the
# stream sizes, and Wine's give a 256-byte trailer.
check 'direct, a TLS 1.2 server: the per-record overhead -v reports' 0 "$status_page" \
  "per-record overhead: $gcm_overhead bytes" -- "${trusted[@]}" -v "$BV_TLS_NAME" "$tls12_port"
check 'direct, a TLS 1.3-only server' "${tls13_only[@]}" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls13_port"
check 'direct, TLS 1.3 alone asked for (--protocol tls1.3)' "${tls13_only[@]}" -- \
  "${trusted[@]}" -v --protocol tls1.3 "$BV_TLS_NAME" "$tls_port"
check 'gateway on the destination ("*")' 0 "$page" 'mode: gateway on the destination' -- \
  "${trusted[@]}" -v --star-port "$gateway_port" --servername "$BV_GATEWAY_NAME" localhost "$web_port"
check 'relay gateway' 0 "$page" "peer: 127\.0\.0\.1:$gateway_port" -- \
  "${trusted[@]}" -v --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port"
# A destination name only the gateway is asked about: no lookup here (that
# would fail with 1000040), the gateway gets the name itself, cannot
# resolve it either and refuses; its log shows the name.
only_gateway=only.gateway.brenvale.test
check 'relay gateway, a destination name for the gateway alone' 6 "" 'failed: 100006[14]' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" "$only_gateway" "$web_port"
grep -q "CONNECT $only_gateway:$web_port " "$work/tinyproxy-open.log"
verdict 'relay gateway: the destination name reached the gateway' $? \
  "$(grep -oE "CONNECT $only_gateway:[0-9]+" "$work/tinyproxy-open.log" | tail -n1)"
# The local host's own name goes to the gateway as typed, not as an address.
check 'relay gateway, destination localhost' 0 "$page" "" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" localhost "$web_port"
grep -qi "CONNECT localhost:$web_port " "$work/tinyproxy-open.log"
verdict 'relay gateway: localhost reached the gateway by name' $? \
  "$(grep -oE "CONNECT [^ ]+:$web_port" "$work/tinyproxy-open.log" | tail -n1)"
check 'relay gateway with stored credentials' 0 "$page" 'strength: (128|256) bits' -- \
  "${trusted[@]}" -v --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/good-password" 127.0.0.1 "$web_port"
check 'relay gateway refuses wrong credentials' 7 "" 'failed: 1000069' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/bad-password" 127.0.0.1 "$web_port"
check 'relay gateway wants credentials, no prompt can be shown' 7 "" 'failed: 10000(09|63)' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" 127.0.0.1 "$web_port"

check 'wrong name' 5 "" "failed: 1000059" -- \
  "${trusted[@]}" --servername other.brenvale.test "$BV_TLS_NAME" "$tls_port"
check 'untrusted authority' 5 "" 'failed: 1000058' -- \
  --ca-file "$work/other-ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1" --no-progress \
  "$BV_TLS_NAME" "$tls_port"
check 'refused port' 4 "" 'failed: 1100000' -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$closed_port"

# A peer that accepts and stays silent: the handshake gives up after the
# time-out (at least 5000 ms), neither sooner nor much later.  Started here:
# it lives 60 s.
bv_start_silent_server "$silent_port" || exit 1
started=$(date +%s.%N)
check 'silent server ended by the allowance' 4 "" 'failed: 1000004' -- \
  --timeout 5000 --no-progress --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$silent_port"
elapsed=$(python3 -c "print(round($(date +%s.%N) - $started, 1))")
python3 -c "import sys; sys.exit(0 if 4.5 <= $elapsed <= 15 else 1)"
verdict 'silent server: the wait lasted the allowance' $? "$elapsed s for 5 s"

# 16 MiB each way, compared by SHA-256 on both sides.
bulk_bytes=$((16 * 1024 * 1024))
head -c "$bulk_bytes" /dev/urandom >"$work/upload"
python3 "$here/bulk_tls_server.py" "$bulk_port" "$work/$BV_TLS_NAME.pem" "$work/$BV_TLS_NAME.key" \
  "$bulk_bytes" "$work" >"$work/bulk.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$bulk_port"
bulk_started=$(date +%s.%N)
check_input="$work/upload" check '16 MiB each way' 0 "" "" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$bulk_port"
bulk_seconds=$(python3 -c "print(round($(date +%s.%N) - $bulk_started, 1))")
uploaded=$(sha256sum <"$work/upload" | cut -d' ' -f1)
downloaded=$(sha256sum <"$work/out" | cut -d' ' -f1)
[ "$uploaded" = "$(cat "$work/received.sha256" 2>/dev/null)" ]
verdict '16 MiB up: the server received every byte (SHA-256)' $? "${uploaded:0:16}..., $bulk_seconds s both ways"
[ "$downloaded" = "$(cat "$work/sent.sha256" 2>/dev/null)" ]
verdict '16 MiB down: every byte arrived (SHA-256)' $? "${downloaded:0:16}..., $(wc -c <"$work/out") bytes"

# --help offers the forwarder only where the build runs it: the Windows
# build refuses --listen.
"${client[@]}" --help >"$work/help" 2>/dev/null
if [ "$kind" = schannel ]; then
  ! grep -qE -- '--listen|--max-connections' "$work/help"
else
  grep -q -- '--listen' "$work/help"
fi
verdict '--help lists --listen only where the forwarder runs' $? \
  "$(grep -cE -- '--listen|--max-connections' "$work/help") lines name it"

echo "connect e2e $kind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
