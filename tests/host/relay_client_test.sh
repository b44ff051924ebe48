#!/usr/bin/env bash
# brenvale-connect and the relay gateway's dialogue, counted in TLS
# connections: credentials given for the gateway go with the first CONNECT
# (stunnel in front of tinyproxy with Basic), squid's Digest challenge is
# answered on the same connection, a gateway that closes after its 407 is
# met again with a resumed session, and a gateway that never answers CONNECT
# is reported as such.
# Usage: relay_client_test.sh CLIENT [SQUID DIGEST-HELPER]
set -uo pipefail
client=$1 squid=${2:-} helper=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
squid_state=""
trap 'bv_stop_servers; rm -rf "$work" ${squid_state:+"$squid_state"}' EXIT

bv_make_pki "$work"
chmod 644 "$work"/*
web_port=$(bv_free_port)
bv_start_destination "$work" "$web_port" || exit 1
printf 'right-password\n' > "$work/right"
printf 'wrong-password\n' > "$work/wrong"
chmod 600 "$work/right" "$work/wrong"
page='brenvale demo page'
failed=0

# A Basic gateway whose TLS front logs every connection it accepts: bv's
# tinyproxy behind a stunnel of our own at log level 5.
gateway_port=$(bv_free_port); unused_port=$(bv_free_port); proxy_port=$(bv_free_port)
bv_start_gateway "$work" basic "$unused_port" "$proxy_port" tester right-password || exit 1
cat > "$work/counting.conf" <<STUNNEL
foreground = yes
pid =
debug = 5
output = $work/counting.log
[gateway]
accept = 127.0.0.1:$gateway_port
connect = 127.0.0.1:$proxy_port
cert = $work/$BV_GATEWAY_NAME.pem
key = $work/$BV_GATEWAY_NAME.key
STUNNEL
stunnel "$work/counting.conf" >"$work/counting.out" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$gateway_port" || exit 1

common=(--ca-file "$work/ca.pem" --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress
        --timeout 5000)

# run NAME -- client arguments: one call, detached from any terminal so it
# never stops to ask, its output in $work/out and $work/err, its exit status
# in $status.
run() {
  shift 2
  status=0
  printf 'GET / HTTP/1.0\r\nHost: test\r\n\r\n' |
    timeout $((30 * BV_TIME_SCALE)) setsid -w "$client" "${common[@]}" "$@" >"$work/out" 2>"$work/err" || status=$?
}

fail() {
  echo "FAIL $1"
  sed 's/^/    out: /' "$work/out" | head -5
  sed 's/^/    err: /' "$work/err" | head -12
  failed=$((failed + 1))
}

# accepted: the TLS connections the counting gateway has accepted so far.
# stunnel writes its log after the fact, so this first waits (bounded) until
# every connection it accepted has also been logged as ended: the client has
# exited by then, so no connection of its is still to come.
accepted() {
  local log=$work/counting.log opened ended
  for _ in $(seq 1 $((250 * BV_TIME_SCALE))); do
    opened=$(grep -c 'accepted connection' "$log" 2>/dev/null || true)
    ended=$(grep -cE 'Connection (closed|reset)' "$log" 2>/dev/null || true)
    [ "${opened:-0}" -eq "${ended:-0}" ] && break
    sleep 0.02
  done
  echo "${opened:-0}"
}

# Each row: name, exit status, TLS connections, an -v line that must be
# there (or ""), then the client's own arguments.
basic_cases=(
  "credentials given|0|1|session: new|--proxy-user tester --proxy-password-file $work/right"
  "wrong credentials: refused, never sent again|7|1|refused the credentials|--proxy-user tester --proxy-password-file $work/wrong"
  "no credentials: asked for after the 407, as before|7|2|connecting again|"
)
for row in "${basic_cases[@]}"; do
  IFS='|' read -r name want_status want_connections want_line arguments <<<"$row"
  before=$(accepted)
  # shellcheck disable=SC2086  # the arguments are words
  run "$name" -- -v --via "$BV_GATEWAY_NAME:$gateway_port" $arguments 127.0.0.1 "$web_port"
  connections=$(( $(accepted) - before ))
  if [ "$status" -ne "$want_status" ]; then
    fail "$name: exit status $status, wanted $want_status"
  elif [ "$connections" -ne "$want_connections" ]; then
    fail "$name: $connections TLS connections to the gateway, wanted $want_connections"
  elif [ -n "$want_line" ] && ! grep -q -- "$want_line" "$work/err"; then
    fail "$name: standard error lacks '$want_line'"
  elif [ "$want_status" -eq 0 ] && ! grep -q "$page" "$work/out"; then
    fail "$name: the page did not arrive"
  else
    echo "ok   $name ($connections TLS connection(s))"
  fi
done

# A gateway that wants Digest and closes the connection after its 407 (the
# Basic sent unasked draws the challenge): the second connection resumes the
# session of the first and answers the challenge.
peers_log="$work/peers.log"
start_peer() {
  peer_port=$(bv_free_port)
  python3 "$here/relay_gateway_peers.py" "$1" "$peer_port" "$work/$BV_GATEWAY_NAME.pem" \
    "$work/$BV_GATEWAY_NAME.key" "$peers_log" >/dev/null 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_port "$peer_port"
}
: > "$peers_log"
start_peer digest-then-close || exit 1
run "digest, closing" -- -v --via "$BV_GATEWAY_NAME:$peer_port" --proxy-user tester \
  --proxy-password-file "$work/right" 127.0.0.1 "$web_port"
if [ "$status" -ne 0 ] || ! grep -q 'through the gateway' "$work/out"; then
  fail "a Digest gateway that closes after its 407: exit status $status"
elif ! grep -q 'session: resumed' "$work/err" ||
     [ "$(grep -c 'resumed=' "$peers_log")" -ne 2 ] ||
     ! grep -q 'resumed=no authorization=basic' "$peers_log" ||
     ! grep -q 'resumed=yes authorization=digest' "$peers_log"; then
  fail "a Digest gateway that closes after its 407: the second connection did not resume"
  sed 's/^/    gateway: /' "$peers_log"
else
  echo "ok   a Digest gateway that closes after its 407: the second connection resumes"
fi

# A gateway that completes TLS and never answers CONNECT: the wait for the
# answer is what ran out, with the gateway's exit status.
start_peer never-answers || exit 1
run "never answers" -- --via "$BV_GATEWAY_NAME:$peer_port" 127.0.0.1 "$web_port"
if [ "$status" -eq 6 ] && grep -q 'the gateway did not answer CONNECT within [0-9]* ms' "$work/err" &&
   ! grep -q 'handshake' "$work/err"; then
  echo "ok   a gateway that never answers CONNECT: exit 6, said so"
else
  fail "a gateway that never answers CONNECT: exit status $status, wanted 6 and the reason"
fi

# squid with Digest, which keeps the connection open after its 407: the
# challenge is answered on the same TLS connection.  Its log names each
# request's client port, and one port is one connection.
if [ -n "$squid" ] && [ -n "$helper" ]; then
  squid_port=$(bv_free_port); plain_port=$(bv_free_port)
  # Started as root, squid drops to its own user, who owns its folder.
  squid_state=$(bv_daemon_folder "$(bv_squid_user)") || exit 1
  bv_start_squid_digest "$squid_state" "$work" "$squid" "$helper" "$squid_port" "$plain_port" \
    '%>p %Ss/%03>Hs %rm %ru %un' || exit 1
  run "squid digest" -- -v --via "$BV_GATEWAY_NAME:$squid_port" --proxy-user tester \
    --proxy-password-file "$work/right" 127.0.0.1 "$web_port"
  # The tunnel's line is written when it ends, which is after the client ends.
  for _ in $(seq 100); do
    grep -q 'TCP_TUNNEL/200' "$squid_state/access.log" 2>/dev/null && break
    sleep 0.1
  done
  denied=$(awk '/TCP_DENIED\/407 CONNECT/ {print $1}' "$squid_state/access.log" 2>/dev/null)
  tunnel=$(awk '/TCP_TUNNEL\/200 CONNECT .* tester$/ {print $1}' "$squid_state/access.log" 2>/dev/null)
  if [ "$status" -ne 0 ] || ! grep -q "$page" "$work/out"; then
    fail "squid with Digest: exit status $status"
  elif [ -z "$tunnel" ] || [ "$(printf '%s\n' "$denied" | grep -c .)" -ne 1 ] ||
       [ "$denied" != "$tunnel" ] || grep -q 'connecting again' "$work/err"; then
    fail "squid with Digest: the challenge was not answered on the same connection"
    sed 's/^/    squid: /' "$squid_state/access.log"
  else
    echo "ok   squid with Digest: its 407 answered on the same TLS connection"
  fi
fi

[ "$failed" -eq 0 ] || { echo "$failed check(s) failed"; exit 1; }
echo "all checks passed"
