#!/usr/bin/env bash
# brenvale-connect.exe as the build tree's bin/ holds it, run against a plain
# (non-TLS) port: it must fail the handshake (1000050, a nonzero exit), and
# the server must not have seen the request in clear text.  A toolkit that
# does no TLS (the tests' fake, were it beside the client) would pass the
# request through and exit 0.
# Its -V must name that folder's SChannel toolkit.
#   plain_port_refused.sh WINE CLIENT.exe
set -uo pipefail
wine=$1
client=$2
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One connection: whatever arrives is logged, a plain HTTP answer goes back.
python3 - "$work/port" "$work/received" <<'PY' &
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
listener.settimeout(60)
connection, _ = listener.accept()
connection.settimeout(10)
received = b""
try:
    received = connection.recv(65536)
    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nplain page\r\n")
    while True:
        more = connection.recv(65536)
        if not more:
            break
        received += more
except OSError:
    pass
with open(sys.argv[2], "wb") as f:
    f.write(received)
connection.close()
PY
server_pid=$!
for _ in $(seq 1 500); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.02
done
[ -s "$work/port" ] || { echo "FAIL: the plain server did not start"; exit 1; }
port=$(cat "$work/port")

status=0
printf 'GET /in-clear HTTP/1.0\r\nHost: plain.test\r\n\r\n' |
  timeout 30 "$wine" "$client" -v --no-progress --timeout 8000 --resolve plain.test:127.0.0.1 \
    plain.test "$port" >"$work/out" 2>"$work/err" || status=$?
wait "$server_pid" 2>/dev/null || true
server_pid=""

why=""
[ "$status" -ne 0 ] || why="exit status 0"
[ -n "$why" ] || grep -q '1000050' "$work/err" || why="no 1000050 on standard error"
if [ -z "$why" ] && grep -q 'GET /in-clear' "$work/received" 2>/dev/null; then
  why="the server received the request in clear text"
fi
if [ -n "$why" ]; then
  echo "FAIL bin/ client against a plain port: $why"
  sed 's/^/    out: /' "$work/out" | head -5
  sed 's/^/    err: /' "$work/err" | head -10
  exit 1
fi
echo "ok   bin/ client against a plain port: exit $status, $(grep -oE 'failed: [0-9]+' "$work/err" | head -n1)"

# -V names what that client runs over: bin/'s own VARNEX_B.dll, which says
# it is the SChannel toolkit.
timeout 30 "$wine" "$client" -V >"$work/version" 2>&1
if ! grep -qiE '^toolkit: .*bin.VARNEX_B\.dll \(brenvale toolkit over SChannel' "$work/version"; then
  echo "FAIL bin/ client's -V does not name bin/'s SChannel toolkit:"
  sed 's/^/    /' "$work/version" | head -5
  exit 1
fi
echo "ok   bin/ client's -V: $(grep '^toolkit:' "$work/version" | tr -d '\r')"
