#!/usr/bin/env bash
# brenvale-connect against real servers on loopback: each connection mode,
# the gateway's authentication, and each kind of failure, by output and exit
# status.  Usage: connect_test.sh PATH-TO-brenvale-connect
set -uo pipefail
client=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
trap 'bv_stop_servers; rm -rf "$work"' EXIT

bv_make_pki "$work"
tls_port=$(bv_free_port); web_port=$(bv_free_port)
gateway_port=$(bv_free_port); proxy_port=$(bv_free_port)
auth_gateway_port=$(bv_free_port); auth_proxy_port=$(bv_free_port)
closed_port=$(bv_free_port); silent_port=$(bv_free_port)
printf 'right-password\n' > "$work/good-password"
chmod 600 "$work/good-password"
cp "$work/good-password" "$work/shared-password"
chmod 644 "$work/shared-password"
printf 'wrong-password\n' > "$work/bad-password"
bv_start_tls_server "$work" "$tls_port" || exit 1
tls12_port=$(bv_free_port)
openssl s_server -quiet -tls1_2 -accept "127.0.0.1:$tls12_port" -cert "$work/$BV_TLS_NAME.pem" \
  -key "$work/$BV_TLS_NAME.key" -www </dev/null >"$work/s_server-tls12.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$tls12_port" || exit 1
bv_start_destination "$work" "$web_port" || exit 1
bv_start_gateway "$work" open "$gateway_port" "$proxy_port" || exit 1
bv_start_gateway "$work" auth "$auth_gateway_port" "$auth_proxy_port" tester right-password || exit 1
bv_start_silent_server "$silent_port" || exit 1

trusted=(--ca-file "$work/ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1"
         --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress --timeout 8000)
request='GET / HTTP/1.0\r\nHost: test\r\n\r\n'
failed=0

# check NAME EXPECTED-STATUS STDOUT-PATTERN STDERR-PATTERN -- client arguments
# Runs the client detached from any terminal (setsid), so it can never stop
# to ask for a password, and bounded in time.  Its standard input is the
# request, or the file named by $check_input.
check() {
  local name=$1 want_status=$2 out_pattern=$3 err_pattern=$4
  shift 5
  local status=0
  if [ -n "${check_input:-}" ]; then
    timeout 20 setsid -w "$client" "$@" <"$check_input" >"$work/out" 2>"$work/err" || status=$?
  else
    printf "$request" | timeout 20 setsid -w "$client" "$@" >"$work/out" 2>"$work/err" || status=$?
  fi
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
    echo "ok   $name"
  fi
}

# also NAME STDERR-PATTERN: the last check's standard error has the pattern too.
also() {
  if ! grep -Eq -- "$2" "$work/err"; then
    echo "FAIL $1: standard error lacks /$2/"
    sed 's/^/    err: /' "$work/err" | head -10
    failed=$((failed + 1))
  fi
}

# refute NAME STDERR-PATTERN: the last check's standard error lacks the pattern.
refute() {
  if grep -Eq -- "$2" "$work/err"; then
    echo "FAIL $1: standard error has /$2/"
    sed 's/^/    err: /' "$work/err" | head -5
    failed=$((failed + 1))
  fi
}

# start_misbehaving BEHAVIOUR: a server of misbehaving_tls_server.py on the
# fresh port $misbehaving_port.
start_misbehaving() {
  misbehaving_port=$(bv_free_port)
  python3 "$here/misbehaving_tls_server.py" "$1" "$misbehaving_port" "$work/$BV_TLS_NAME.pem" \
    "$work/$BV_TLS_NAME.key" >/dev/null 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_port "$misbehaving_port"
}

page='brenvale demo page'
status_page='HTTP/1.0 200 ok'

# The three modes and the authenticating gateway.
check "direct" 0 "$status_page" 'protocol: TLS 1\.3' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
also "direct: -v shows the verified certificate" "peer certificate: CN=$BV_TLS_NAME"
also "direct: -v shows the suite by name" 'negotiated: TLS 1\.3, TLS_AES_256_GCM_SHA384'
check "direct, ssl takes TLS 1.3 where the server has it" 0 "$status_page" 'protocol: TLS 1\.3 \(asked: ssl\)' -- \
  "${trusted[@]}" -v --protocol ssl --ciphers GOV "$BV_TLS_NAME" "$tls_port"
refute "direct: the server's close alert ends the stream" 'close alert|warning'
check "direct, TLS 1.2 server" 0 "$status_page" 'protocol: TLS 1\.2 \(asked: ssl\)' -- \
  "${trusted[@]}" -v --protocol ssl --ciphers GOV "$BV_TLS_NAME" "$tls12_port"
check "direct, TLS 1.3 only" 0 "$status_page" 'protocol: TLS 1\.3 \(asked: tls1\.3\)' -- \
  "${trusted[@]}" -v --protocol tls1.3 "$BV_TLS_NAME" "$tls_port"
check "gateway on the destination (*)" 0 "$page" 'mode: gateway on the destination' -- \
  "${trusted[@]}" -v --star-port "$gateway_port" --servername "$BV_GATEWAY_NAME" localhost "$web_port"
check "relay gateway" 0 "$page" "peer: 127\.0\.0\.1:$gateway_port" -- \
  "${trusted[@]}" -v --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port"
check "relay gateway with credentials" 0 "$page" 'strength: (128|256) bits' -- \
  "${trusted[@]}" -v --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/good-password" 127.0.0.1 "$web_port"
refute "a password file only its owner reads" 'password file'
# One connection per run: its session is new (the library's tests show resumption).
check "direct: -v tells a new session" 0 "$status_page" 'session: new \(full handshake\)' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
check "password file others may read: used, with a warning" 0 "$page" \
  "warning: the password file $work/shared-password is readable by group or others \\(mode 0644\\)" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/shared-password" 127.0.0.1 "$web_port"
check "close at the end of input" 0 "" 'sent [0-9]+ bytes' -- \
  "${trusted[@]}" -v --close-on-eof "$BV_TLS_NAME" "$tls_port"

# Certificate checks: only the name check can be turned off.
check "wrong name" 1 "" "1000059: the server's certificate is for another name" -- \
  "${trusted[@]}" --servername other.brenvale.test "$BV_TLS_NAME" "$tls_port"
check "wrong name, name check skipped" 0 "$status_page" 'NOT CHECKED' -- \
  "${trusted[@]}" -v --insecure-skip-name-check --resolve other.brenvale.test:127.0.0.1 \
  other.brenvale.test "$tls_port"
check "untrusted" 1 "" '1000058: .*not trusted' -- \
  --ca-file "$work/other-ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$tls_port"
also "untrusted: the engine's reason follows the code" \
  "^brenvale-connect: unable to get local issuer certificate \\(verify error 20 at depth 0, CN=$BV_TLS_NAME\\)"
check "untrusted, name check skipped" 1 "" '1000058' -- \
  --ca-file "$work/other-ca.pem" --insecure-skip-name-check 127.0.0.1 "$tls_port"
check "relay gateway's wrong name" 1 "" '1000059' -- \
  "${trusted[@]}" --resolve other.brenvale.test:127.0.0.1 --via "other.brenvale.test:$gateway_port" \
  127.0.0.1 "$web_port"

# Connection failures.
check "refused port" 1 "" '1100000: .*refused' -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$closed_port"
check "refused gateway port" 1 "" '1100000' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$closed_port" 127.0.0.1 "$web_port"
check "unknown gateway name" 1 "" '1000040: no address' -- \
  "${trusted[@]}" --via no-such-gateway.invalid 127.0.0.1 "$web_port"
check "gateway refuses the destination" 1 "" '100006[14]' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$closed_port"
# tinyproxy refuses wrong credentials with 401 rather than 407.
check "wrong proxy password" 1 "" '1000069: the gateway refused the credentials that were sent' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/bad-password" 127.0.0.1 "$web_port"
check "wrong proxy password: the toolkit's reason names the gateway" 1 "" \
  "^brenvale-connect: $BV_GATEWAY_NAME:$auth_gateway_port refused the credentials" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/bad-password" 127.0.0.1 "$web_port"
check "no proxy credentials and no terminal" 1 "" 'connect failed: 10000(09|63)' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" 127.0.0.1 "$web_port"

# A peer that accepts and stays silent: the handshake gives up after the
# time-out (at least 5000 ms) in real time, neither sooner nor much later.
started=$(date +%s.%N)
check "silent server" 1 "" '1000004: ' -- --timeout 5000 --resolve "$BV_TLS_NAME:127.0.0.1" \
  "$BV_TLS_NAME" "$silent_port"
elapsed=$(python3 -c "print(round($(date +%s.%N) - $started, 1))")
if python3 -c "import sys; sys.exit(0 if 4.5 <= $elapsed <= 12 else 1)"; then
  echo "ok   silent server gave up after $elapsed s"
else
  echo "FAIL silent server gave up after $elapsed s, wanted about 5"
  failed=$((failed + 1))
fi

# Servers that misbehave once connected.  A cut connection fails with the
# lower socket's reason, however the library's receive ends; an end of the
# TCP stream without the close alert is the end, with a warning.
last_line='reply line 15999'
start_misbehaving reset-after-data
check "server resets after its reply" 1 "$last_line" 'transfer failed: 10054: .*reset' -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$misbehaving_port"
start_misbehaving close-without-alert
check "server ends without a close alert" 0 "$last_line" 'warning: .*without a close alert' -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$misbehaving_port"
head -c 3000000 /dev/zero > "$work/upload"
start_misbehaving reset-on-upload
check_input="$work/upload" check "server resets during an upload" 1 "" '(transfer|close) failed: 10054' -- \
  "${trusted[@]}" --close-on-eof "$BV_TLS_NAME" "$misbehaving_port"

# --idle-timeout: a server that goes silent between records (the client's
# own wait), inside a record (the library's wait in a receive) or stops
# reading an upload (its wait in a send) is closed on, and the client fails.
idle_said='no data for 800 ms: connection closed \(--idle-timeout\)'
for behaviour in silent-after-record half-record stop-reading; do
  start_misbehaving "$behaviour"
  input=""
  out_pattern="first record"
  if [ "$behaviour" = stop-reading ]; then
    head -c 30000000 /dev/zero > "$work/large-upload"
    input="$work/large-upload"
    out_pattern=""
  fi
  check_input="$input" check "idle time-out, $behaviour" 1 "$out_pattern" "$idle_said" -- \
    "${trusted[@]}" --idle-timeout 800 "$BV_TLS_NAME" "$misbehaving_port"
done

# The command line.
check "help" 0 '--insecure-skip-name-check' "" -- --help
check "an IP address is no certificate name" 2 "" 'cannot be checked as a certificate name' -- \
  "${trusted[@]}" 127.0.0.1 "$tls_port"
check "a server name with a blank" 2 "" "is not a plain DNS name: character 4 is ' '" -- \
  "${trusted[@]}" --servername "tls brenvale.test" "$BV_TLS_NAME" "$tls_port"
check "a destination with a blank as the certificate name" 2 "" \
  "cannot be checked as a certificate name \\(character 4 is ' '" -- \
  "${trusted[@]}" --resolve "tls brenvale.test:127.0.0.1" "tls brenvale.test" "$tls_port"
check "unknown cipher group" 2 "" 'COM, GOV or ALL' -- --ciphers WEAK "$BV_TLS_NAME" "$tls_port"
check "two modes" 2 "" 'only one of' -- --direct --star-port 1 host.test 1
check "bad resolve entry" 2 "" 'dotted IPv4' -- --resolve a.test:1.2.3 a.test 1
check "no destination" 2 "" 'no destination' --
check "missing password file" 1 "" 'cannot read the password file' -- \
  --proxy-user x --proxy-password-file "$work/none" "$BV_TLS_NAME" "$tls_port"

# Every option the client accepts is explained by --help.
"$client" --help >"$work/help"
for option in --direct --via --star-port --ca-file --ca-path --servername \
    --insecure-skip-name-check --ciphers --protocol --timeout --idle-timeout --proxy-user \
    --proxy-password-file --resolve --close-on-eof --no-progress --verbose --help; do
  grep -q -- "$option" "$work/help" || { echo "FAIL --help does not explain $option"; failed=$((failed + 1)); }
done

# A bulk download through the relay: every byte arrives in order.
head -c 3000000 /dev/urandom > "$work/www/bulk.bin"
status=0
printf 'GET /bulk.bin HTTP/1.0\r\n\r\n' | timeout 60 "$client" "${trusted[@]}" \
  --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port" >"$work/bulk.out" 2>"$work/err" || status=$?
# The answer's body follows the header's blank line.
python3 - "$work/bulk.out" "$work/www/bulk.bin" <<'PY' && [ "$status" -eq 0 ] && echo "ok   bulk download" || { echo "FAIL bulk download (exit $status)"; cat "$work/err"; failed=$((failed + 1)); }
import sys
answer = open(sys.argv[1], 'rb').read()
body = answer[answer.index(b'\r\n\r\n') + 4:]
sys.exit(0 if body == open(sys.argv[2], 'rb').read() else 1)
PY

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "all checks passed"
