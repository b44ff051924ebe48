#!/usr/bin/env bash
# brenvale-connect.exe --config under Wine, a child process per section,
# between curl and nginx over TLS 1.2 on Linux:
#   - files it refuses before anything starts (exit 2, the file and line);
#   - --check and --import-stunnel;
#   - two sections at once, each answer checked, and each connection's
#     key=value line in the log file;
#   - the drain on Ctrl-C (SIGINT, which Wine hands the program as Ctrl-C):
#     exit 0 when every connection finished, 1 when one held open outlived
#     drain-timeout, each with its line;
#   - as a service of Wine's service manager (sc create, net start, sc
#     query, net stop, sc delete): it forwards, logs to its file, and the
#     stop drains it.
# Each case prints "ok NAME: ..." or "FAIL NAME: ..."; the last line is
# "service e2e: N passed, N failed".
#   service_e2e.sh WINE CLIENT.exe   (brenvale.dll and the SChannel
#                                     VARNEX_B.dll beside CLIENT.exe)
set -uo pipefail
wine=$1
client=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"
source "$here/tls12_nginx.sh"

work=$(mktemp -d)
service_pid=""
managed=""  # a service created in the service manager, to delete
# A service still running is asked to stop as an operator would (its
# children end with it), then waited for.
stop_all() {
  if [ -n "$service_pid" ]; then
    kill -INT "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [ -n "$managed" ]; then
    "$wine" net stop "$managed" >/dev/null 2>&1 || true
    "$wine" sc delete "$managed" >/dev/null 2>&1 || true
  fi
  bv_stop_servers
  rm -rf "$work"
}
trap stop_all EXIT
chmod 711 "$work"

source "$here/../shared/verdicts.sh"
# A failed case shows the end of its log.
verdict_show() { [ -z "${1:-}" ] || sed 's/^/    log: /' "$1" | tail -8; }

bv_make_pki "$work" || exit 1
mkdir -p "$work/www"
head -c 70000 /dev/urandom > "$work/www/a"
head -c 90000 /dev/urandom > "$work/www/b"
nginx_port=$(bv_free_port)
start_tls12_nginx "$work" "$nginx_port" || exit 1
silent_port=$(bv_free_port)
bv_start_silent_server "$silent_port" || exit 1

# write_service FILE [GLOBAL-LINES] SECTIONS...: a service file whose
# sections NAME:LISTEN-PORT:DESTINATION-PORT reach the TLS name.
write_service() {
  local file=$1 global=$2 section name listen destination
  shift 2
  {
    printf 'ca-file = %s/ca.pem\nresolve = %s:127.0.0.1\n%b' "$work" "$BV_TLS_NAME" "$global"
    for section in "$@"; do
      IFS=: read -r name listen destination <<<"$section"
      printf '[%s]\nlisten = 127.0.0.1:%s\nconnect = %s:%s\n' "$name" "$listen" "$BV_TLS_NAME" "$destination"
    done
  } >"$file"
}

# Refused at start: GLOBAL-LINES | what standard error must say.
while IFS='|' read -r global wanted; do
  write_service "$work/bad.ini" "$global" "a:$(bv_free_port):$nginx_port"
  status=0
  "$wine" "$client" --config "$work/bad.ini" </dev/null >/dev/null 2>"$work/bad.err" || status=$?
  [ "$status" -eq 2 ] && grep -Eq -- "$wanted" "$work/bad.err"
  verdict "refused: $global" $? "exit $status: $(head -n1 "$work/bad.err")"
done <<'CASES'
bogus = 1\n|bad\.ini:3: bogus: unknown key
log = syslog\n|log = syslog is not on Windows
workers = 4\n|workers = 4: Windows runs one process per section
metrics = 127.0.0.1:9100\n|metrics is not built on Windows
log = relative.log\n|absolute
CASES

a_port=$(bv_free_port)
b_port=$(bv_free_port)
write_service "$work/two.ini" "log = $work/service.log\ndrain-timeout = 20000\n" \
  "a:$a_port:$nginx_port" "b:$b_port:$nginx_port"
status=0
"$wine" "$client" --config "$work/two.ini" --check >"$work/check.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q "^\[a\] 127.0.0.1:$a_port -> " "$work/check.out" &&
  grep -q "^\[b\] 127.0.0.1:$b_port -> " "$work/check.out"
verdict "--check lists both tunnels" $? "exit $status: $(head -n1 "$work/check.out")"

printf '[web]\nclient = yes\naccept = 127.0.0.1:8080\nconnect = example.test:443\n' >"$work/stunnel.conf"
status=0
"$wine" "$client" --import-stunnel "$work/stunnel.conf" >"$work/import.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q '^listen = 127.0.0.1:8080' "$work/import.out" &&
  grep -q '^connect = example.test:443' "$work/import.out"
verdict "--import-stunnel" $? "exit $status"

# start_service FILE: runs it; true once its log says every section listens.
start_service() {
  local file=$1 log=$2 sections=$3 tries=0 listening
  "$wine" "$client" --config "$file" </dev/null >"$work/service.out" 2>&1 &
  service_pid=$!
  until listening=$(grep -c 'listening on' "$log" 2>/dev/null); [ "${listening:-0}" -ge "$sections" ]; do
    kill -0 "$service_pid" 2>/dev/null || return 1
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || return 1
    sleep 0.1
  done
}

# stop_service: Ctrl-C; its exit status in $status.
stop_service() {
  kill -INT "$service_pid"
  status=0
  wait "$service_pid" || status=$?
  service_pid=""
}

start_service "$work/two.ini" "$work/service.log" 2
verdict "two sections listen, each in its own process" $? "$(grep -c 'listening on' "$work/service.log") listening" "$work/service.log"
for name in a b; do
  port_var=${name}_port
  curl -s --max-time $((60 * BV_TIME_SCALE)) -o "$work/got-$name" "http://127.0.0.1:${!port_var}/$name"
  cmp -s "$work/got-$name" "$work/www/$name"
  verdict "section $name forwards" $? "$(stat -c %s "$work/got-$name" 2>/dev/null) bytes" "$work/service.log"
done
stop_service
[ "$status" -eq 0 ] && grep -q 'stopped: every connection finished' "$work/service.log"
verdict "Ctrl-C with nothing open: drained, exit 0" $? "exit $status" "$work/service.log"
# The protocol and cipher are the toolkit's to say ("-" when it does not);
# bytes_down is the file and the answer's head.
for name in a b; do
  size=$(stat -c %s "$work/www/$name")
  line=$(grep -m1 "^service=$name " "$work/service.log")
  grep -Eq "^service=$name client=127\.0\.0\.1:[0-9]+ destination=$BV_TLS_NAME:$nginx_port mode=direct gateway=- protocol=(\"[^\"]*\"|[^ ]+) cipher=[^ ]+ resumed=[a-z]+ bytes_up=[1-9][0-9]* bytes_down=[0-9]+ duration_ms=[0-9]+ result=ok$" <<<"$line" &&
    [ "$(sed -E 's/.* bytes_down=([0-9]+) .*/\1/' <<<"$line")" -gt "$size" ]
  verdict "section $name: its connection's log line" $? \
    "$(grep -m1 "^service=$name " "$work/service.log" | cut -c1-100)..." "$work/service.log"
done

# A connection held in a handshake with a silent server outlives the drain.
held_port=$(bv_free_port)
write_service "$work/held.ini" "log = $work/held.log\ndrain-timeout = 1500\ntimeout = 60000\n" \
  "held:$held_port:$silent_port"
start_service "$work/held.ini" "$work/held.log" 1
exec 5<>"/dev/tcp/127.0.0.1/$held_port"
started=$(date +%s)
stop_service
exec 5>&-
[ "$status" -eq 1 ] && grep -q 'the drain.s time ran out, 1 sections cut' "$work/held.log"
verdict "Ctrl-C with a connection held past drain-timeout: cut, exit 1" $? \
  "exit $status after $(( $(date +%s) - started )) s" "$work/held.log"

# A section's process killed is started again by the parent, which logs
# its end; the section then forwards as before.
killed_port=$(bv_free_port)
write_service "$work/killed.ini" "log = $work/killed.log\n" "k:$killed_port:$nginx_port"
start_service "$work/killed.ini" "$work/killed.log" 1
# The listening socket is wineserver's to hold; the section's process is the
# other one with the service's command line.
section_pid=$(pgrep -f -- "--config .*killed\.ini" | grep -vx "$service_pid" | head -n 1)
[ -n "$section_pid" ] && kill -KILL "$section_pid"
tries=0
until grep -q '\[k\] started again' "$work/killed.log" && grep -c 'listening on' "$work/killed.log" | grep -q '^2$'; do
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || break
  sleep 0.1
done
curl -s --max-time $((60 * BV_TIME_SCALE)) -o "$work/got-k" "http://127.0.0.1:$killed_port/a"
grep -q '\[k\] ended with status' "$work/killed.log" && cmp -s "$work/got-k" "$work/www/a"
verdict "a section's process killed is started again and forwards" $? "pid ${section_pid:-none} killed" "$work/killed.log"

# A parent killed outright takes its sections with it: nothing listens on
# the section's port afterwards.
kill -KILL "$service_pid"
wait "$service_pid" 2>/dev/null
service_pid=""
tries=0
while (exec 3<>"/dev/tcp/127.0.0.1/$killed_port") 2>/dev/null && [ "$tries" -lt 600 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
! (exec 3<>"/dev/tcp/127.0.0.1/$killed_port") 2>/dev/null
verdict "a parent killed leaves no section listening" $? "after $((tries / 10)) s" "$work/killed.log"

# The service manager starts the program as a service and stops it, once
# installed with sc create and removed with sc delete, once with the
# program's own --install-service and --uninstall-service.
binary=$(winepath -w "$client")
for way in sc program; do
  managed=brenvale-$way-$$
  m_port=$(bv_free_port)
  rm -f "$work/managed.log"
  write_service "$work/managed.ini" "log = $work/managed.log\ndrain-timeout = 20000\n" \
    "m:$m_port:$nginx_port"
  if [ "$way" = sc ]; then
    "$wine" sc create "$managed" binPath= "\"$binary\" --config \"$(winepath -w "$work/managed.ini")\"" \
      >"$work/install.out" 2>&1
  else
    "$wine" "$client" --install-service "$managed" --config "$work/managed.ini" >"$work/install.out" 2>&1
  fi
  verdict "$way: installed" $? "$(tr -d '\r' <"$work/install.out" | head -n1)"
  timeout $((60 * BV_TIME_SCALE)) "$wine" net start "$managed" >"$work/net.out" 2>&1
  verdict "$way: net start" $? "$(tr -d '\r' <"$work/net.out" | tail -n1)" "$work/managed.log"
  "$wine" sc query "$managed" 2>/dev/null | grep -q 'STATE *: 4 *RUNNING'
  verdict "$way: sc query says running" $? "" "$work/managed.log"
  # The manager counts the service running once the sections are started;
  # each section listens a moment later.
  tries=0
  until grep -q 'listening on' "$work/managed.log" 2>/dev/null || [ "$tries" -ge 600 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  curl -s --max-time $((60 * BV_TIME_SCALE)) -o "$work/got-m" "http://127.0.0.1:$m_port/a"
  cmp -s "$work/got-m" "$work/www/a"
  verdict "$way: the service forwards" $? "$(stat -c %s "$work/got-m" 2>/dev/null) bytes" "$work/managed.log"
  if [ "$way" = sc ]; then
    timeout $((60 * BV_TIME_SCALE)) "$wine" net stop "$managed" >"$work/net.out" 2>&1
    verdict "$way: net stop" $? "$(tr -d '\r' <"$work/net.out" | tail -n1)" "$work/managed.log"
  fi
  if [ "$way" = sc ]; then
    "$wine" sc delete "$managed" >"$work/remove.out" 2>&1
  else
    timeout $((60 * BV_TIME_SCALE)) "$wine" "$client" --uninstall-service "$managed" >"$work/remove.out" 2>&1
  fi
  verdict "$way: removed" $? "$(tr -d '\r' <"$work/remove.out" | head -n1)"
  grep -q 'stopped: every connection finished' "$work/managed.log" &&
    grep -q '^service=m .* result=ok$' "$work/managed.log"
  verdict "$way: the stop drained it, its log has the connection" $? "" "$work/managed.log"
  ! "$wine" sc query "$managed" 2>/dev/null | grep -q 'SERVICE_NAME'
  verdict "$way: sc query no longer knows it" $? ""
  managed=""
done

# Not installed: a file that logs to standard error (exit 2), a name already
# taken (exit 1, the first stays).
write_service "$work/stderr.ini" "" "s:$(bv_free_port):$nginx_port"
status=0
"$wine" "$client" --install-service "brenvale-stderr-$$" --config "$work/stderr.ini" \
  >/dev/null 2>"$work/install.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'set log = FILE' "$work/install.err" &&
  ! "$wine" sc query "brenvale-stderr-$$" 2>/dev/null | grep -q SERVICE_NAME
verdict "not installed: log = stderr" $? "exit $status: $(head -n1 "$work/install.err")"
managed=brenvale-twice-$$
"$wine" "$client" --install-service "$managed" --config "$work/managed.ini" >/dev/null 2>&1
status=0
"$wine" "$client" --install-service "$managed" --config "$work/managed.ini" \
  >/dev/null 2>"$work/install.err" || status=$?
[ "$status" -eq 1 ] && grep -q "installing the service '$managed' failed" "$work/install.err"
verdict "not installed: the name is taken" $? "exit $status: $(head -n1 "$work/install.err")"
"$wine" "$client" --uninstall-service "$managed" >/dev/null 2>&1
managed=""
verdict_summary "service e2e"
