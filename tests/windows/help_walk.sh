#!/usr/bin/env bash
# Every option the Windows --help lists is one this build takes: each is run
# once, with a value of the kind its heading names, towards a closed port,
# and must neither be refused as a command line (exit 2) nor said to be
# missing from this build.  --listen (and --max-connections, which goes with
# it) must get as far as listening; the service's options (--config, --check,
# --import-stunnel) read a file and must succeed.
# Prints "ok OPTION: ..." or "FAIL OPTION: ..." per option; the last line is
# "help walk: N passed, N failed".
#   help_walk.sh WINE CLIENT.exe
set -uo pipefail
wine=$1
client=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

work=$(mktemp -d)
listener_pid=""
cleanup() {
  if [ -n "$listener_pid" ]; then
    kill "$listener_pid" 2>/dev/null || true
    wait "$listener_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=help walk CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
mkdir -p "$work/ca-dir"
cp "$work/ca.pem" "$work/ca-dir/" && openssl rehash "$work/ca-dir"
printf 'a-password\n' > "$work/password"
# A client certificate as SChannel takes one: RSA, in a PKCS#12 file.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=walk.test -keyout "$work/client.key" \
  -out "$work/client.pem" 2>/dev/null
openssl pkcs12 -export -in "$work/client.pem" -inkey "$work/client.key" -out "$work/client.p12" \
  -passout pass:a-password
closed_port=$(bv_free_port)
# The destination: a name that resolves to the closed port's address.
destination=(--resolve walk.test:127.0.0.1 walk.test "$closed_port")
# The service's options take a file and no destination.
printf 'ca-file = %s\nlog = %s\n[walk]\nlisten = %s\nconnect = walk.test:%s\n' "$work/ca.pem" \
  "$work/service.log" "$(bv_free_port)" "$closed_port" >"$work/service.ini"
printf '[walk]\nclient = yes\naccept = 8080\nconnect = walk.test:443\n' >"$work/stunnel.conf"

# The value an option gets, by the argument its heading names.
value_for() {
  case "$1" in
    FILE)
      case "$2" in
        --proxy-password-file | --proxy-url-password-file | --cert-password-file) echo "$work/password" ;;
        --cert) echo "$work/client.p12" ;;
        --key) echo "$work/client.key" ;;
        *) echo "$work/ca.pem" ;;
      esac ;;
    'sha256//BASE64[;...]') echo "sha256//$(printf '%043d' 0 | tr 0 A)=" ;;
    URL) echo "http://walk.test:$closed_port" ;;
    DIR) echo "$work/ca-dir" ;;
    NAME) echo "walk.test" ;;
    MS) echo 5000 ;;
    N) echo 5 ;;
    'GATEWAY[:GPORT]') echo "walk.test:$closed_port" ;;
    GPORT) echo "$closed_port" ;;
    NAME:ADDRESS) echo "walk.test:127.0.0.1" ;;
    'COM|GOV|ALL') echo COM ;;
    'ssl|tls|detect|tls1.3') echo tls ;;
    '[ADDRESS:]LPORT') echo "127.0.0.1:$(bv_free_port)" ;;
    *) return 1 ;;
  esac
}

source "$here/../shared/verdicts.sh"
# A failed option shows the start of what it said.
verdict_show() { sed 's/^/    err: /' "$work/err" | head -5; }

refused_here='not (available|built)|Windows build|unknown option'

# The forwarder's options: it must start listening; then it is stopped.
walk_listening() {
  local name=$1 listen_value
  shift
  listen_value=$(value_for '[ADDRESS:]LPORT')
  "$wine" "$client" --listen "$listen_value" "$@" "${destination[@]}" \
    </dev/null >/dev/null 2>"$work/err" &
  listener_pid=$!
  local tries=0
  until grep -q 'listening on' "$work/err" || ! kill -0 "$listener_pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || break
    sleep 0.1
  done
  grep -q 'listening on' "$work/err"
  verdict "$name" $? "$(grep -m1 -o 'listening on [^,]*' "$work/err" || echo 'never listened')"
  kill "$listener_pid" 2>/dev/null || true
  wait "$listener_pid" 2>/dev/null || true
  listener_pid=""
}

"$wine" "$client" --help >"$work/help" 2>/dev/null
# "  --name ARG  help", "  -v, --verbose  help", or a heading alone on its
# line; a long heading may leave one space before its help.
grep -E '^  (-[a-zA-Z], )?--[a-z-]+( [^ ]+)?( |$)' "$work/help" |
  sed -E 's/^  (-[a-zA-Z], )?(--[a-z-]+)( ([^ ]+))?.*/\2 \4/' >"$work/options"
[ -s "$work/options" ]
verdict "--help lists options" $? "$(grep -c . "$work/options") options"

while read -r option argument; do
  if [ "$option" = --listen ]; then
    walk_listening "$option"
    continue
  fi
  if [ "$option" = --max-connections ]; then
    walk_listening "$option" "$option" "$(value_for N)"
    continue
  fi
  # Installing and removing a service are walked as a pair.
  if [ "$option" = --install-service ] || [ "$option" = --uninstall-service ]; then
    name=brenvale-walk-$$
    status=0
    "$wine" "$client" --install-service "$name" --config "$work/service.ini" </dev/null \
      >/dev/null 2>"$work/err" || status=$?
    timeout $((60 * BV_TIME_SCALE)) "$wine" "$client" --uninstall-service "$name" </dev/null \
      >/dev/null 2>>"$work/err" || status=$((status + 10))
    [ "$status" -eq 0 ]
    verdict "$option" $? "exit $status (installed, then removed)"
    continue
  fi
  case "$option" in
    --config | --check) command=(--config "$work/service.ini" --check) ;;
    --import-stunnel) command=(--import-stunnel "$work/stunnel.conf") ;;
    *) command=() ;;
  esac
  if [ "${#command[@]}" -gt 0 ]; then
    status=0
    timeout $((60 * BV_TIME_SCALE)) "$wine" "$client" "${command[@]}" </dev/null >/dev/null \
      2>"$work/err" || status=$?
    [ "$status" -eq 0 ]
    verdict "$option" $? "exit $status"
    continue
  fi
  # Options that only mean something beside another are given it: a PKCS#12
  # client certificate with its password, a PEM key with its certificate.
  case "$option" in
    --cert | --cert-password-file) words=(--cert "$work/client.p12" --cert-password-file "$work/password") ;;
    --key) words=(--cert "$work/client.pem" --key "$work/client.key") ;;
    *)
      words=("$option")
      if [ -n "$argument" ]; then
        if ! value=$(value_for "$argument" "$option"); then
          verdict "$option" 1 "no sample value for $argument"
          continue
        fi
        words+=("$value")
      fi ;;
  esac
  status=0
  timeout $((60 * BV_TIME_SCALE)) "$wine" "$client" "${words[@]}" --connect-timeout 2000 \
    "${destination[@]}" </dev/null >/dev/null 2>"$work/err" || status=$?
  if [ "$option" = --key ] && [ "$status" -eq 2 ] && grep -q 'a PEM client certificate cannot be used here' "$work/err"; then
    # The build takes --key; the SChannel toolkit it ships takes no PEM keys
    # (a key must come from a PKCS#12 file or the store), and says so.
    verdict "$option" 0 "exit 2: the toolkit takes no PEM keys, and says so"
    continue
  fi
  [ "$status" -ne 2 ] && [ "$status" -ne 124 ] && ! grep -Eqi "$refused_here" "$work/err"
  verdict "$option" $? "exit $status"
done <"$work/options"

verdict_summary "help walk"
