#!/usr/bin/env bash
# brenvale-connect.exe --listen under Wine, between curl (Linux) and nginx
# over TLS 1.2 (Linux):
#   - 200 connections at once through one forwarder process, each fetching a
#     file of its own, each answer checked against the file's SHA-256;
#   - destinations that fail (a closed port, a certificate from another CA):
#     the client gets no answer, the forwarder logs the code once;
#   - the connection cap: with --max-connections 1 and one connection held,
#     the next is refused and logged.
# Each case prints "ok NAME: ..." or "FAIL NAME: ..."; the last line is
# "forwarder e2e: N passed, N failed".
#   forwarder_e2e.sh WINE CLIENT.exe   (brenvale.dll and the SChannel
#                                       VARNEX_B.dll beside CLIENT.exe)
set -uo pipefail
wine=$1
client=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"
source "$here/tls12_nginx.sh"

CONNECTIONS=200
work=$(mktemp -d)
forwarder_pids=()
stop_all() {
  local pid
  for pid in "${forwarder_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${forwarder_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bv_stop_servers
  rm -rf "$work"
}
trap stop_all EXIT
# nginx's workers run as nobody when we are root: they must reach the files.
chmod 711 "$work"

source "$here/../shared/verdicts.sh"

bv_make_pki "$work" || exit 1

# The files, one per connection, of sizes from 1 KiB to about 200 KiB.
mkdir -p "$work/www"
python3 - "$work/www" "$CONNECTIONS" <<'PY'
import hashlib, os, sys
folder, count = sys.argv[1], int(sys.argv[2])
with open(os.path.join(folder, "SHA256SUMS"), "w") as sums:
    for n in range(count):
        data = os.urandom(1024 + n * 997)
        with open(os.path.join(folder, "f%d" % n), "wb") as f:
            f.write(data)
        sums.write("%s  f%d\n" % (hashlib.sha256(data).hexdigest(), n))
PY

nginx_port=$(bv_free_port)
start_tls12_nginx "$work" "$nginx_port" || exit 1

# start_forwarder NAME LISTEN-PORT DESTINATION-PORT [OPTIONS]: one
# brenvale-connect.exe --listen, its standard error in $work/NAME.err.
start_forwarder() {
  local name=$1 listen_port=$2 destination_port=$3
  shift 3
  "$wine" "$client" --listen "127.0.0.1:$listen_port" --ca-file "$work/ca.pem" \
    --resolve "$BV_TLS_NAME:127.0.0.1" "$@" "$BV_TLS_NAME:$destination_port" \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  forwarder_pids+=($!)
  bv_wait_port "$listen_port"
}

# Waits until some connection to 127.0.0.1:$1 is established (/proc/net/tcp:
# remote address in field 3, state in field 4); at most 60 s.
wait_established_to() {
  local port tries=0
  port=$(printf '%04X' "$1")
  until awk -v port=":$port" 'substr($3, length($3) - 4) == port && $4 == "01" { found = 1 }
                             END { exit !found }' /proc/net/tcp; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || return 1
    sleep 0.1
  done
}

# 200 at once, each checked.
main_port=$(bv_free_port)
start_forwarder main "$main_port" "$nginx_port" --max-connections 400
mkdir -p "$work/got"
curl_pids=()
for n in $(seq 0 $((CONNECTIONS - 1))); do
  curl -s --max-time $((90 * BV_TIME_SCALE)) -o "$work/got/f$n" \
    "http://127.0.0.1:$main_port/f$n" 2>/dev/null &
  curl_pids+=($!)
done
curl_failures=0
for pid in "${curl_pids[@]}"; do wait "$pid" || curl_failures=$((curl_failures + 1)); done
matched=$(cd "$work/got" && sha256sum -c "$work/www/SHA256SUMS" 2>/dev/null | grep -c ': OK$')
[ "$curl_failures" -eq 0 ] && [ "$matched" -eq "$CONNECTIONS" ]
verdict "$CONNECTIONS connections at once, one process" $? \
  "$matched of $CONNECTIONS answers match their file's SHA-256, $curl_failures curl failures"
! grep -q 'failed' "$work/main.err"
verdict "$CONNECTIONS connections at once: nothing logged as failed" $? \
  "$(grep -c . "$work/main.err") lines on standard error"
kill -0 "${forwarder_pids[0]}" 2>/dev/null
verdict "the forwarder still runs afterwards" $? "pid ${forwarder_pids[0]}"

# Destinations that fail: NAME | what the destination is | the log's code.
closed_port=$(bv_free_port)
while IFS='|' read -r name destination code; do
  listen_port=$(bv_free_port)
  if [ "$destination" = closed ]; then
    start_forwarder "$name" "$listen_port" "$closed_port"
  else
    start_forwarder "$name" "$listen_port" "$nginx_port" --ca-file "$work/other-ca.pem"
  fi
  status=0
  body=$(curl -s --max-time $((60 * BV_TIME_SCALE)) "http://127.0.0.1:$listen_port/f0") || status=$?
  [ "$status" -ne 0 ] && [ -z "$body" ] && grep -Eq "connection 1 from 127\.0\.0\.1:[0-9]+: connect failed: $code" "$work/$name.err"
  verdict "failing destination: $name" $? \
    "curl exit $status, log: $(grep -m1 -oE 'connect failed: [0-9]+: [^:]*' "$work/$name.err")"
done <<'CASES'
closed port|closed|1100000
unknown issuer|other-ca|1[0-9]{6}
CASES

# The cap: the first connection is held in a handshake with a silent server,
# the second is refused.
silent_port=$(bv_free_port)
bv_start_silent_server "$silent_port" || exit 1
cap_port=$(bv_free_port)
start_forwarder cap "$cap_port" "$silent_port" --max-connections 1 --timeout $((60000 * BV_TIME_SCALE))
exec 5<>"/dev/tcp/127.0.0.1/$cap_port"
wait_established_to "$silent_port"
status=0
body=$(curl -s --max-time $((30 * BV_TIME_SCALE)) "http://127.0.0.1:$cap_port/f0") || status=$?
[ "$status" -ne 0 ] && [ -z "$body" ] &&
  grep -q 'connection 2 from 127\.0\.0\.1:[0-9]* refused: 1 connections are open (--max-connections)' "$work/cap.err"
verdict "over --max-connections: refused" $? \
  "curl exit $status, log: $(grep -m1 -o 'refused: .*' "$work/cap.err")"
exec 5>&-

verdict_summary "forwarder e2e"
