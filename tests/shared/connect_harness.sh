# What the client's end-to-end runners stand on: a work folder, the throwaway
# PKI, the servers every run needs on loopback (openssl s_server for any
# version, TLS 1.2 and TLS 1.3 alone, a web destination, stunnel in front of
# tinyproxy with and without Basic authentication, a silent server started
# where a case needs it, a bulk TLS server), and the functions that run the
# client and judge what it did.  Source it with $kind (openssl or schannel)
# and the array $client (the command that runs the client) set; every
# judgement prints one line, "ok   NAME..." or "FAIL NAME...", and counts;
# finish prints "connect e2e KIND: N passed, N failed" and sets the exit
# status.  Every server started is stopped by its id, and the work folder
# removed (kept when $KEEP_WORK is set), at the end.
shared_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$shared_dir/../../host/demo/loopback_servers.sh"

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

# start_s_server VERSION-OPTION PORT [CERTIFICATE]: the status page server,
# any version or one, with the server's certificate or the one named.
start_s_server() {
  openssl s_server -quiet $1 -accept "127.0.0.1:$2" -cert "${3:-$work/$BV_TLS_NAME.pem}" \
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

trusted=(--ca-file "$work/ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1"
         --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress --timeout $((8000 * BV_TIME_SCALE)))
request='GET / HTTP/1.0\r\nHost: test\r\n\r\n'
page='brenvale demo page'
status_page='HTTP/1.0 200 ok'
source "$shared_dir/verdicts.sh"

# pass NAME DETAIL / fail NAME WHY: one judgement, counted.  The detail
# follows the last ": " of the line, where the side-by-side table looks.
# verdict NAME CONDITION-STATUS DETAIL (verdicts.sh): a check made by the
# runner itself.
pass() { verdict "$1" 0 "$2"; }
fail() { verdict "$1" 1 "$2"; }

# run_client ARGUMENTS: the client detached from any terminal (setsid), so it
# can never stop to ask for a password, and bounded in time; its exit status
# in $status, its output in $work/out and $work/err.  Standard input is the
# request, or the file named by $check_input; $check_env holds NAME=VALUE
# words for its environment.
run_client() {
  local input=${check_input:-}
  if [ -z "$input" ]; then
    input=$work/request
    printf "$request" >"$input"
  fi
  status=0
  timeout $((30 * BV_TIME_SCALE)) setsid -w env ${check_env:-} "${client[@]}" "$@" \
    <"$input" >"$work/out" 2>"$work/err" || status=$?
}

# What a run showed, for comparing the runs of two builds: the exit status,
# then the first library code of a failure or the protocol -v reported.
observed() {
  local seen
  seen=$(grep -oE 'failed: [0-9]+' "$work/err" | head -n1 | sed 's/failed: /code /')
  [ -n "$seen" ] || seen=$(grep -oE 'protocol: TLS 1\.[0-9]' "$work/err" | head -n1)
  local overhead
  overhead=$(grep -oE 'overhead: [0-9]+' "$work/err" | head -n1)
  [ -z "$overhead" ] || seen="$seen, $overhead"
  echo "exit $status${seen:+, $seen}"
}

# check NAME EXPECTED-STATUS STDOUT-PATTERN STDERR-PATTERN -- client arguments
check() {
  local name=$1 want_status=$2 out_pattern=$3 err_pattern=$4
  shift 5
  run_client "$@"
  local why=""
  [ "$status" -eq "$want_status" ] || why="exit status $status, wanted $want_status"
  if [ -z "$why" ] && [ -n "$out_pattern" ] && ! grep -Eq -- "$out_pattern" "$work/out"; then
    why="standard output lacks /$out_pattern/"
  fi
  if [ -z "$why" ] && [ -n "$err_pattern" ] && ! grep -Eq -- "$err_pattern" "$work/err"; then
    why="standard error lacks /$err_pattern/"
  fi
  if [ -n "$why" ]; then
    fail "$name" "$why"
    sed 's/^/    out: /' "$work/out" | head -5
    sed 's/^/    err: /' "$work/err" | head -10
  else
    pass "$name" "$(observed)"
  fi
}

# also NAME STDERR-PATTERN: the last check's standard error has the pattern too.
also() {
  if grep -Eq -- "$2" "$work/err"; then
    pass "$1" "standard error has it"
  else
    fail "$1" "standard error lacks /$2/"
    sed 's/^/    err: /' "$work/err" | head -10
  fi
}

# refute NAME STDERR-PATTERN: the last check's standard error lacks the pattern.
refute() {
  if grep -Eq -- "$2" "$work/err"; then
    fail "$1" "standard error has /$2/"
    sed 's/^/    err: /' "$work/err" | head -5
  else
    pass "$1" "standard error lacks it"
  fi
}

# timed LOW HIGH check NAME ...: the check, which must also end between LOW
# and HIGH seconds after it starts, in real time (HIGH scaled).
timed() {
  local low=$1 high name=$4
  high=$(python3 -c "print($2 * $BV_TIME_SCALE)")
  shift 2
  local started
  started=$(date +%s.%N)
  "$@"
  local elapsed
  elapsed=$(python3 -c "print(round($(date +%s.%N) - $started, 1))")
  python3 -c "import sys; sys.exit(0 if $low <= $elapsed <= $high else 1)"
  verdict "$name: the wait" $? "ended after $elapsed s, wanted $low to $high"
}

finish() { verdict_summary "connect e2e $kind"; }
