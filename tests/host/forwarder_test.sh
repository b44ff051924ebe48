#!/usr/bin/env bash
# brenvale-connect --listen between real programs on loopback: curl through
# each connection mode, and python clients against a TLS server of
# forwarder_peers.py for many connections at once, slow and failing
# connections beside others, the half-close, --max-connections, the
# timeouts, bulk beside a probe, cut answers, a terminal, a slow resolver
# and too few descriptors.  Every process started here is stopped by its id.
# Usage: forwarder_test.sh PATH-TO-brenvale-connect PATH-TO-SLOW-RESOLVER.so
set -uo pipefail
client=$1
slow_resolver=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
trap 'bv_stop_servers; rm -rf "$work"' EXIT

bv_make_pki "$work" >/dev/null 2>&1
tls_port=$(bv_free_port); web_port=$(bv_free_port); peers_port=$(bv_free_port)
gateway_port=$(bv_free_port); proxy_port=$(bv_free_port)
auth_gateway_port=$(bv_free_port); auth_proxy_port=$(bv_free_port)
printf 'right-password\n' > "$work/password"
chmod 600 "$work/password"
bv_start_tls_server "$work" "$tls_port" || exit 1
bv_start_destination "$work" "$web_port" || exit 1
bv_start_gateway "$work" open "$gateway_port" "$proxy_port" || exit 1
bv_start_gateway "$work" auth "$auth_gateway_port" "$auth_proxy_port" tester right-password || exit 1
python3 "$here/forwarder_peers.py" server "$peers_port" "$work/$BV_TLS_NAME.pem" \
  "$work/$BV_TLS_NAME.key" >"$work/peers.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$peers_port" || exit 1

trusted=(--ca-file "$work/ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1"
         --resolve "$BV_GATEWAY_NAME:127.0.0.1" --timeout $((8000 * BV_TIME_SCALE)))
failed=0
forwarders=0

fail() {
  echo "FAIL $1"
  sed 's/^/    log: /' "$log" | head -10
  failed=$((failed + 1))
}

# forward ARGS...: a forwarder on a fresh port $listen_port, started by
# $launch (by default detached from any terminal: setsid), its standard
# error in $log; stopped by its id.
launch=(setsid)
forward() {
  listen_port=$(bv_free_port)
  forwarders=$((forwarders + 1))
  log="$work/forwarder-$forwarders.log"
  "${launch[@]}" "$client" --listen "$listen_port" "${trusted[@]}" "$@" </dev/null 2>"$log" &
  forwarder_pid=$!
  BV_SERVER_PIDS+=("$forwarder_pid")
  bv_wait_port "$listen_port" || { fail "forwarder $* did not listen"; return 1; }
}

# The process that serves the connections: the forwarder's one worker, named
# by its start line.
serving_pid() { grep -Eo 'service=listen worker=[0-9]+ started' "$log" | tail -1 | cut -d' ' -f2 | cut -d= -f2; }

# A forwarder that does not end on SIGTERM within 10 s is killed.
stop_forwarder() {
  local tries=0
  kill "$forwarder_pid" 2>/dev/null
  while kill -0 "$forwarder_pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
    sleep 0.1; tries=$((tries + 1))
  done
  kill -9 "$forwarder_pid" 2>/dev/null
  wait "$forwarder_pid" 2>/dev/null
  launch=(setsid)
}

# fetch NAME PATTERN URL-PATH: curl through the forwarder on $listen_port.
fetch() {
  local out
  out=$(timeout $((20 * BV_TIME_SCALE)) curl -sS --max-time $((15 * BV_TIME_SCALE)) "http://127.0.0.1:$listen_port$3" 2>&1)
  if grep -Eq -- "$2" <<<"$out"; then echo "ok   $1"; else
    echo "    curl: $out" | head -3
    fail "$1"
  fi
}

# scenario NAME SCENARIO [ARGS...]: a forwarder_peers.py client scenario on
# $listen_port.
scenario() {
  local name=$1 out
  shift
  out=$(timeout $((120 * BV_TIME_SCALE)) python3 "$here/forwarder_peers.py" "$1" "$listen_port" "${@:2}" 2>&1)
  if [ "$out" = ok ]; then echo "ok   $name"; else
    echo "    $out" | head -5
    fail "$name"
  fi
}

# mark_log: log_count looks only at what the forwarder logs after this
# (bv_wait_port's own connection is logged too, once the forwarder let it go).
mark_log() { bv_wait_released "$listen_port"; log_mark=$(wc -l <"$log"); }

# log_count NAME COUNT PATTERN: COUNT lines since the mark match.
log_count() {
  local got
  got=$(tail -n +$((log_mark + 1)) "$log" | grep -Ec -- "$3")
  if [ "$got" -eq "$2" ]; then echo "ok   $1"; else fail "$1: $got log lines match /$3/, wanted $2"; fi
}

page='brenvale demo page'

# curl through each mode.
forward "$BV_TLS_NAME" "$tls_port" && fetch "curl, straight to the destination" 'BODY' /
stop_forwarder
forward --star-port "$gateway_port" --servername "$BV_GATEWAY_NAME" localhost "$web_port" &&
  fetch "curl, to the gateway on the destination" "$page" /
stop_forwarder
forward --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port" &&
  fetch "curl, through the relay gateway" "$page" /
stop_forwarder
forward --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/password" 127.0.0.1 "$web_port" &&
  fetch "curl, through the gateway with stored credentials, twice" "$page" / &&
  fetch "  (second fetch)" "$page" /
stop_forwarder
# Without credentials and without a terminal nothing is asked: the gateway's
# refusal fails that connection alone, logged, and the forwarder goes on.
forward --via "$BV_GATEWAY_NAME:$auth_gateway_port" 127.0.0.1 "$web_port" && mark_log &&
  fetch "no credentials and no terminal: the connection fails" '' / &&
  log_count "  its failure is logged once" 1 'connect failed: .*credentials' &&
  kill -0 "$forwarder_pid" && echo "ok   the forwarder goes on"
stop_forwarder
# On a terminal nothing is asked either: the loop never waits at a dialog.
launch=(python3 "$here/forwarder_peers.py" terminal "$work/terminal.out")
forward --via "$BV_GATEWAY_NAME:$auth_gateway_port" 127.0.0.1 "$web_port" && mark_log &&
  fetch "on a terminal, no credentials: the connection fails" '' / &&
  fetch "  and so does the next" '' / &&
  log_count "  each for want of credentials" 2 'connect failed: 1000063' &&
  if grep -qi 'password' "$work/terminal.out"; then fail "  a dialog was shown on the terminal"
  else echo "ok   nothing was shown on the terminal"; fi
stop_forwarder

# Many, slow and failing connections, the half-close, a request in parts, and
# the limit.
forward "$BV_TLS_NAME" "$peers_port" &&
  scenario "200 connections at once, each with its own answer" many &&
  scenario "slow connections do not hold others" slow && mark_log &&
  scenario "a failing connection does not close others" failing &&
  log_count "  the reset connection's failure is logged once" 1 'receive failed: ' &&
  scenario "the client's half-close reaches the server as a close alert" half-close &&
  scenario "a request in parts with the server's tickets between them" split &&
  scenario "a cut answer reaches the client as a reset" cut &&
  scenario "a client gone amid a flood lets the server go at once" client-gone "$(serving_pid)" &&
  scenario "4 bulk downloads and a probe beside them" bulk 4 &&
  scenario "16 bulk downloads and a probe beside them" bulk 16
stop_forwarder
forward --idle-timeout 600 "$BV_TLS_NAME" "$peers_port" && mark_log &&
  scenario "--idle-timeout closes an idle connection alone" idle 600 &&
  log_count "  logged once" 1 'no byte moved either way for 600 ms'
stop_forwarder
forward --max-connections 2 "$BV_TLS_NAME" "$peers_port" && mark_log &&
  scenario "--max-connections closes a connection beyond it" limit &&
  log_count "  the refusal is logged" 1 'refused: 2 connections are open'
stop_forwarder

# A destination that never answers the TCP connect: --connect-timeout bounds it.
unanswered_port=$(bv_free_port)
python3 "$here/forwarder_peers.py" unanswering "$unanswered_port" &
BV_SERVER_PIDS+=($!)
until ss -ltnH "sport = :$unanswered_port" | grep -q .; do sleep 0.1; done
forward --connect-timeout 1000 "$BV_TLS_NAME" "$unanswered_port" && mark_log &&
  started=$SECONDS && fetch "an unanswered connect fails the connection" '' / &&
  if [ $((SECONDS - started)) -le 8 ]; then echo "ok   within --connect-timeout"
  else fail "  it took $((SECONDS - started)) s, --connect-timeout 1000"; fi &&
  log_count "  logged as timed out" 1 'connection 2 .*connect failed: 1100002'
stop_forwarder

# Name lookups made by the system's resolver never hold the loop.
launch=(env LD_PRELOAD="$slow_resolver" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" setsid)
forward --servername "$BV_TLS_NAME" peers.slow.test "$peers_port" &&
  scenario "a slow resolver holds no open connection" lookup
stop_forwarder

# Too few descriptors for --max-connections: said at start; once they run
# out, one line, and the listener rests until a connection ends.
launch=(setsid bash -c 'ulimit -n 64 && exec "$@"' limited)
forward "$BV_TLS_NAME" "$peers_port" && mark_log &&
  if grep -q 'needs about 2032 descriptors.* 64 may be open' "$log"; then
    echo "ok   the descriptor limit is said at start"
  else fail "the descriptor limit is not said at start"; fi
scenario "out of descriptors the forwarder rests, then accepts again" exhaust "$(serving_pid)" &&
  log_count "  one line says so" 1 'accepting a connection failed: Too many open files'
stop_forwarder

# A destination that refuses: each connection fails alone, logged.
closed_port=$(bv_free_port)
forward "$BV_TLS_NAME" "$closed_port" && mark_log && fetch "a refused destination fails the connection" '' / &&
  log_count "  the refusal is logged with its reason" 1 'connect failed: 1100000'
stop_forwarder

# --listen is a service of one tunnel: one key=value line per connection,
# SIGHUP reads its CA file again (one that no longer loads keeps the running
# settings), SIGTERM drains, and a second SIGTERM cuts what is left.
source "$here/held_connections.sh"
wait_for_log() {
  local tries=0
  until grep -Eq -- "$1" "$log"; do tries=$((tries + 1)); [ "$tries" -ge 600 ] && return 1; sleep 0.1; done
}
verdict() { if [ "$2" = ok ]; then echo "ok   $1"; else echo "    $2"; fail "$1"; fi; }
cp "$work/ca.pem" "$work/listen-ca.pem"
kept_trusted=("${trusted[@]}")
trusted=(--ca-file "$work/listen-ca.pem" "${trusted[@]:2}")
forward "$BV_TLS_NAME" "$peers_port" && mark_log &&
  verdict "--listen: a connection" "$(held_client echo "$listen_port" abc)" && bv_wait_released "$listen_port" &&
  log_count "  its end is one key=value line" 1 "^[0-9T:.-]+Z service=listen client=127\.0\.0\.1:[0-9]+ destination=$BV_TLS_NAME:$peers_port mode=direct gateway=- .* bytes_up=9 bytes_down=10 duration_ms=[0-9]+ result=ok$"
hold across "$listen_port" || fail "a connection could not be held open"
echo "not a certificate" >"$work/listen-ca.pem"
kill -HUP "$forwarder_pid"
wait_for_log 'reload: service=listen does not load; the running settings stay' &&
  verdict "SIGHUP with a CA file that no longer loads keeps the running settings" "$(held_client echo "$listen_port" def)" ||
  fail "the CA file that no longer loads is not logged"
cp "$work/ca.pem" "$work/listen-ca.pem"
kill -HUP "$forwarder_pid"
wait_for_log "reload: the command line's files read again: 1 tunnel" &&
  verdict "SIGHUP reads the CA file again" "$(held_client echo "$listen_port" ghi)" || fail "the reload is not logged"
release across; verdict "  a connection open across both goes on" "$(released across)"
hold last "$listen_port" || fail "a connection could not be held open"
kill -TERM "$forwarder_pid"
verdict "SIGTERM refuses new connections at once" "$(held_client refused "$listen_port")"
release last; verdict "  and the open one finishes" "$(released last)"
wait "$forwarder_pid"; status=$?
[ "$status" -eq 0 ] && grep -q 'drain: every connection finished' "$log" &&
  echo "ok   drained: exit 0" || fail "the drained forwarder exited $status"
forward "$BV_TLS_NAME" "$peers_port" && hold stuck "$listen_port" || fail "a connection could not be held open"
kill -TERM "$forwarder_pid"
wait_for_log 'drain: stopping; 1 connection' || fail "the drain did not begin"
kill -TERM "$forwarder_pid"
wait "$forwarder_pid"; status=$?
[ "$status" -eq 1 ] && grep -q 'drain: stopped again; 1 connection(s) cut' "$log" &&
  echo "ok   a second SIGTERM cuts the open connection: exit 1" || fail "stopped twice, the forwarder exited $status"
release stuck >/dev/null
trusted=("${kept_trusted[@]}")

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "all checks passed"
