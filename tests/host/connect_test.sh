#!/usr/bin/env bash
# brenvale-connect against real servers on loopback: the cases every build of
# the client runs (tests/shared/connect_cases.sh), then what only this build
# can show: TLS 1.3 and the OpenSSL engine's own words, password files'
# modes, servers that misbehave once connected, the time-outs, the gateway
# from the environment, terminals, the command line and its manual.
# Usage: connect_test.sh PATH-TO-brenvale-connect
set -uo pipefail
kind=openssl
client=("$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../shared/connect_harness.sh"
source "$here/../shared/connect_cases.sh"

cp "$work/good-password" "$work/shared-password"
chmod 644 "$work/shared-password"
expired_port=$(bv_free_port)
start_s_server "" "$expired_port" "$work/$BV_TLS_NAME-expired.pem" || exit 1
# A listener whose accept queue is full: connection requests go unanswered.
full_port=$(bv_free_port)
python3 - "$full_port" "$((60 * BV_TIME_SCALE))" <<'PY' >/dev/null 2>&1 &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(0)
fillers = []
for _ in range(3):
    filler = socket.socket()
    filler.setblocking(False)
    filler.connect_ex(("127.0.0.1", int(sys.argv[1])))
    fillers.append(filler)
time.sleep(int(sys.argv[2]))
PY
BV_SERVER_PIDS+=($!)

# What -v tells of a TLS 1.3 session over this engine.
check "direct: -v shows the verified certificate" 0 "$status_page" "peer certificate: CN=$BV_TLS_NAME" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
also "direct: -v shows the suite by name" 'cipher: TLS_AES_256_GCM_SHA384 \(group COM\)'
also "direct: -v tells a new session" 'session: new \(full handshake\)'
check "direct, ssl takes TLS 1.3 where the server has it" 0 "$status_page" 'protocol: TLS 1\.3 \(asked: ssl\)' -- \
  "${trusted[@]}" -v --protocol ssl --ciphers GOV "$BV_TLS_NAME" "$tls_port"
refute "direct: the server's close alert ends the stream" 'close alert|warning'
check "direct, a TLS 1.2 server, ssl asked for with the GOV suites" 0 "$status_page" 'protocol: TLS 1\.2 \(asked: ssl\)' -- \
  "${trusted[@]}" -v --protocol ssl --ciphers GOV "$BV_TLS_NAME" "$tls12_port"

check "password file others may read: used, with a warning" 0 "$page" \
  "warning: the password file $work/shared-password is readable by group or others \\(mode 0644\\)" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/shared-password" 127.0.0.1 "$web_port"
check "wrong proxy password: the toolkit's reason names the gateway" 7 "" \
  "^brenvale-connect: reason: $BV_GATEWAY_NAME:$auth_gateway_port refused the credentials" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/bad-password" 127.0.0.1 "$web_port"

# The engine's reason follows the library's code.
check "untrusted: the engine's reason follows the code" 5 "" \
  "^brenvale-connect: reason: unable to get local issuer certificate \\(verify error 20 at depth 0, CN=$BV_TLS_NAME\\)" -- \
  --ca-file "$work/other-ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$tls_port"
check "expired certificate" 5 "" '1000058: .*not trusted' -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$expired_port"
also "expired certificate: the engine's reason says so" '^brenvale-connect: reason: certificate has expired'

# start_misbehaving BEHAVIOUR [tls1.2]: a server of misbehaving_tls_server.py
# on the fresh port $misbehaving_port.
start_misbehaving() {
  misbehaving_port=$(bv_free_port)
  python3 "$here/misbehaving_tls_server.py" "$1" "$misbehaving_port" "$work/$BV_TLS_NAME.pem" \
    "$work/$BV_TLS_NAME.key" ${2:-} >/dev/null 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_port "$misbehaving_port"
}

# A certificate whose names hold a CSI (U+009B), a right-to-left override and
# a byte that is no UTF-8: what -v and the reason print of them is clean UTF-8
# without control or direction characters.
hostile_port=$(bv_free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -utf8 \
  -keyout "$work/hostile.key" -out "$work/hostile.pem" \
  -subj $'/CN=evil\xc2\x9b31m\xe2\x80\xaegnp.test/O=x\x1by' \
  -addext $'subjectAltName=DNS:caf\xe9.test' >/dev/null 2>&1
openssl s_server -quiet -accept "127.0.0.1:$hostile_port" -cert "$work/hostile.pem" \
  -key "$work/hostile.key" -www </dev/null >"$work/s_server-hostile.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$hostile_port" || exit 1
check "a certificate with hostile names" 5 "" '^brenvale-connect:   names: caf' -- \
  "${trusted[@]}" -v --resolve evil.brenvale.test:127.0.0.1 evil.brenvale.test "$hostile_port"
python3 - "$work/err" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")  # strict: no stray byte
sys.exit(1 if re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f\u200e\u200f\u202a-\u202e\u2066-\u2069]", text) else 0)
PY
verdict "a certificate with hostile names: clean UTF-8 on the terminal" $? "what -v and the reason printed"

# Servers that misbehave once connected.  A cut connection fails with the
# lower socket's reason, however the library's receive ends; an end of the
# TCP stream without the close alert is a cut too, with a warning, unless the
# server is known to omit the alert.
last_line='reply line 15999'
start_misbehaving reset-after-data
check "server resets after its reply" 1 "$last_line" "receiving from $BV_TLS_NAME:$misbehaving_port failed: 10054: .*reset" -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$misbehaving_port"
start_misbehaving close-without-alert
check "server ends without a close alert" 1 "$last_line" \
  'warning: .*without a close alert.*--allow-missing-close-alert' -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$misbehaving_port"
check "server ends without a close alert, accepted" 0 "$last_line" 'warning: .*without a close alert' -- \
  "${trusted[@]}" --allow-missing-close-alert "$BV_TLS_NAME" "$misbehaving_port"
head -c 3000000 /dev/zero > "$work/upload"
start_misbehaving reset-on-upload
check_input="$work/upload" check "server resets during an upload" 1 "" \
  '(sending to|closing the connection to) .* failed: 10054' -- \
  "${trusted[@]}" --close-on-eof "$BV_TLS_NAME" "$misbehaving_port"

# --timeout bounds the wait for the first answer to our first data.  Over
# TLS 1.2: TLS 1.3 session tickets arriving after the request count as an
# answer.
start_misbehaving stop-reading tls1.2
timed 4.5 9 check "no answer within --timeout" 1 "" \
  "no answer from $BV_TLS_NAME:$misbehaving_port within 5000 ms of the first data sent \\(--timeout\\)" -- \
  "${trusted[@]}" --timeout 5000 "$BV_TLS_NAME" "$misbehaving_port"

# --idle-timeout: a server that goes silent between records (the client's
# own wait), inside a record (the library's wait in a receive) or stops
# reading an upload (its wait in a send) is closed on, and the client fails.
idle_said='no data for 800 ms from .*: connection closed \(--idle-timeout\)'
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

# --connect-timeout bounds the TCP connect, in real time.
sleep 0.3  # the full listener's queue fills
timed 0.6 4 check "connect time-out" 4 "" "connecting to 127\.0\.0\.1:$full_port .*failed: 1100002: " -- \
  "${trusted[@]}" --connect-timeout 700 "$BV_TLS_NAME" "$full_port"

# The gateway from the environment, and the destinations no_proxy exempts.
gateway_url="https://$BV_GATEWAY_NAME:$gateway_port"
check_env="https_proxy=$gateway_url" check "https_proxy as the relay gateway" 0 "$page" \
  "relay gateway $BV_GATEWAY_NAME from https_proxy" -- "${trusted[@]}" -v 127.0.0.1 "$web_port"
check_env="https_proxy=$gateway_url no_proxy=other.test,brenvale.test" check \
  "no_proxy names the destination" 0 "$status_page" "no_proxy names $BV_TLS_NAME: straight to it" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
check_env="https_proxy=$gateway_url" check "--direct overrides https_proxy" 0 "$status_page" \
  "mode: direct" -- "${trusted[@]}" -v --direct "$BV_TLS_NAME" "$tls_port"
check_env="https_proxy=http://127.0.0.1:$proxy_port" check "a plain http proxy carries TLS end to end" 0 \
  "$status_page" "route: through the HTTP proxy 127\.0\.0\.1:$proxy_port .from https_proxy" -- \
  "${trusted[@]}" -v --servername "$BV_TLS_NAME" 127.0.0.1 "$tls_port"

# On a terminal, what the server says first appears without a key pressed,
# and a line typed to a server that waits for one goes out: the pump waits on
# both, and a receive that finds only session tickets does not hold the
# keyboard.
for behaviour in greet echo; do
  start_misbehaving "$behaviour"
  status=0
  BEHAVIOUR=$behaviour python3 - "${client[@]}" "${trusted[@]}" "$BV_TLS_NAME" "$misbehaving_port" \
    <<'PY' >"$work/tty.out" 2>&1 || status=$?
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
def expect(text, seconds):
    global seen
    deadline = time.time() + seconds
    while text not in seen and time.time() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return text in seen
ok = True
scale = int(os.environ.get("BRENVALE_TIME_SCALE", "1"))
if os.environ["BEHAVIOUR"] == "greet" and not expect(b"hello from the server", 3 * scale):
    print("no greeting before a key was pressed"); ok = False
if ok:
    time.sleep(0.3)  # the session tickets have arrived and been read
    os.write(fd, b"ping\n")
    if not expect(b"echo: ping", 3 * scale):
        print("the typed line got no answer"); ok = False
os.kill(pid, 15)
os.waitpid(pid, 0)
print(seen.decode(errors="replace"))
sys.exit(0 if ok else 1)
PY
  verdict "on a terminal, $behaviour server" "$status" "exit $status"
  [ "$status" -eq 0 ] || sed 's/^/    tty: /' "$work/tty.out" | head -8
done

# The progress meter goes to standard error when that is a terminal, but
# never when standard output is the same terminal, where it would be written
# into what arrives.  The server greets and goes quiet; --idle-timeout ends
# the run well after the meter's first second.
meter_args=()
for argument in "${trusted[@]}"; do [ "$argument" = --no-progress ] || meter_args+=("$argument"); done
start_misbehaving greet
for output in terminal file; do
  status=0
  OUTPUT=$output OUTPUT_FILE="$work/meter.out" python3 - "${client[@]}" "${meter_args[@]}" --idle-timeout 2500 \
    "$BV_TLS_NAME" "$misbehaving_port" <<'PY' >"$work/tty.out" 2>&1 || status=$?
import os, pty, select, sys, time
to_file = os.environ["OUTPUT"] == "file"
pid, fd = pty.fork()
if pid == 0:
    if to_file:
        os.dup2(os.open(os.environ["OUTPUT_FILE"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
deadline = time.time() + 20
while time.time() < deadline:
    if select.select([fd], [], [], 0.1)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
_, status = os.waitpid(pid, 0)
output = open(os.environ["OUTPUT_FILE"], "rb").read() if to_file else seen
print(seen.decode(errors="replace"))
ok = b"hello from the server" in output and b"--idle-timeout" in seen
if not ok:
    print("the run did not greet and end by --idle-timeout")
if (b"MiB/s" in seen) != to_file:
    print("meter shown" if not to_file else "no meter"); ok = False
sys.exit(0 if ok else 1)
PY
  verdict "progress meter, standard output to a $output" "$status" "exit $status"
  [ "$status" -eq 0 ] || sed 's/^/    tty: /' "$work/tty.out" | head -8
done

# The command line.
check "help" 0 '--insecure-skip-name-check' "" -- --help
check "version" 0 '^brenvale-connect [0-9]+\.[0-9]+' "" -- --version
# -V names the file of the toolkit the client really runs over, and what
# that toolkit says it is.
toolkit_file=$(sed -n 's/^toolkit: \(.*\) (.*$/\1/p' "$work/out")
grep -q '^toolkit: .* (brenvale toolkit over OpenSSL 3' "$work/out" &&
  pass "version says what the toolkit is" "over OpenSSL" ||
  fail "version says what the toolkit is" "$(grep '^toolkit:' "$work/out")"
case "$toolkit_file" in
  */libvarnex_b.so*) [ -f "$toolkit_file" ] && pass "version names the toolkit's file" "$toolkit_file" ||
    fail "version names the toolkit's file" "$toolkit_file is not there" ;;
  *) fail "version names the toolkit's file" "not libvarnex_b.so's path: $(cat "$work/out")" ;;
esac
check "an IPv6 address is no certificate name" 2 "" "'::1' cannot be checked as a certificate name" -- \
  "${trusted[@]}" ::1 "$tls_port"
check "an IPv6 gateway is no certificate name either" 2 "" "'::1' cannot be checked as a certificate name" -- \
  "${trusted[@]}" --via '[::1]:443' "$BV_TLS_NAME" 1
check "brackets round no IPv6 address" 2 "" 'neither a host name nor an IPv6 address' -- \
  "${trusted[@]}" "[$BV_TLS_NAME]:$tls_port"
check "an IP address is no certificate name" 2 "" 'cannot be checked as a certificate name' -- \
  "${trusted[@]}" 127.0.0.1 "$tls_port"
check "a server name with a blank" 2 "" "is not a plain DNS name: character 4 is ' '" -- \
  "${trusted[@]}" --servername "tls brenvale.test" "$BV_TLS_NAME" "$tls_port"
check "a destination with a blank as the certificate name" 2 "" \
  "cannot be checked as a certificate name \\(character 4 is ' '" -- \
  "${trusted[@]}" --resolve "tls brenvale.test:127.0.0.1" "tls brenvale.test" "$tls_port"
check "unknown cipher group" 2 "" 'COM, GOV or ALL' -- --ciphers WEAK "$BV_TLS_NAME" "$tls_port"
check "two modes" 2 "" 'only one of' -- --direct --star-port 1 host.test 1
check "bad resolve entry" 2 "" 'not NAME:ADDRESS with an IPv4 or IPv6 address' -- --resolve a.test:1.2.3 a.test 1
check "no destination" 2 "" 'no destination' --
check "missing password file" 7 "" 'cannot read the password file' -- \
  --proxy-user x --proxy-password-file "$work/none" "$BV_TLS_NAME" "$tls_port"

# --help and the man page list every exit status.  That they explain every
# option, with its argument, is checked against the client's table of options
# (client_options_test.cpp).
"${client[@]}" --help >"$work/help"
sed 's/\\-/-/g' "$here/../../docs/brenvale-connect.1" >"$work/man"
for status in 0 1 2 3 4 5 6 7; do
  grep -q "^  $status  " "$work/help" || fail "--help lists every exit status" "it lacks $status"
  grep -q "^\.B $status\$" "$work/man" || fail "the man page lists every exit status" "it lacks $status"
done

# A bulk download through the relay: every byte arrives in order.
head -c 3000000 /dev/urandom > "$work/www/bulk.bin"
status=0
printf 'GET /bulk.bin HTTP/1.0\r\n\r\n' | timeout $((60 * BV_TIME_SCALE)) "${client[@]}" "${trusted[@]}" \
  --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port" >"$work/bulk.out" 2>"$work/err" || status=$?
# The answer's body follows the header's blank line.
python3 - "$work/bulk.out" "$work/www/bulk.bin" <<'PY'
import sys
answer = open(sys.argv[1], 'rb').read()
body = answer[answer.index(b'\r\n\r\n') + 4:]
sys.exit(0 if body == open(sys.argv[2], 'rb').read() else 1)
PY
[ $? -eq 0 ] && [ "$status" -eq 0 ]
verdict "bulk download through the relay gateway" $? "exit $status"

finish
