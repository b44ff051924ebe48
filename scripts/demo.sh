#!/usr/bin/env bash
# The demonstration: installs what is missing, builds brenvale-connect, starts
# throwaway servers on loopback (a certificate authority, a TLS server, a
# relay gateway with and without proxy authentication, a plain web server)
# and fetches a page through brenvale in each connection mode, printing each
# command exactly as it ran it, to be run again from the top of the tree.
# The servers listen on fixed ports, so the commands (and the README's
# example) stay the same from run to run; with --keep they stay up until
# Enter is pressed.  Every server it starts is stopped when it ends, however
# it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
case "${1:-}" in
  --keep) keep=1 ;;
  "") ;;
  *) echo "usage: bash scripts/demo.sh [--keep]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
echo "building brenvale-connect (build/release)..."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target brenvale-connect >/dev/null
client=build/release/host/connect/brenvale-connect

source host/demo/loopback_servers.sh
# The certificates, the password file and the servers' logs, made afresh;
# the commands name them from the top of the tree.
shown=build/demo
work=$(pwd)/$shown
tls_port=4433 web_port=8000 gateway_port=4443 auth_gateway_port=4444
proxy_port=8888 auth_proxy_port=8889
for port in $tls_port $web_port $gateway_port $auth_gateway_port $proxy_port $auth_proxy_port; do
  # As the servers bind: a port held only by closed connections is free.
  if ! python3 -c 'import socket, sys; s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1])))' \
      "$port" 2>/dev/null; then
    echo "port $port on 127.0.0.1 is in use (an earlier demo still running?): stop what holds it" >&2
    exit 1
  fi
done
trap bv_stop_servers EXIT
trap 'exit 130' INT TERM
rm -rf "$work"
bv_make_pki "$work"
password=$(openssl rand -hex 12)
printf '%s\n' "$password" > "$work/proxy-password"
chmod 600 "$work/proxy-password"

bv_start_tls_server "$work" "$tls_port"
bv_start_destination "$work" "$web_port"
bv_start_gateway "$work" open "$gateway_port" "$proxy_port"
bv_start_gateway "$work" auth "$auth_gateway_port" "$auth_proxy_port" demo "$password"
cat <<TEXT

servers on 127.0.0.1 (stopped at the end):
  TLS server (openssl s_server -www)         $BV_TLS_NAME:$tls_port
  plain web server (python3 -m http.server)  127.0.0.1:$web_port
  relay gateway (stunnel + tinyproxy)        $BV_GATEWAY_NAME:$gateway_port
  relay gateway with Basic authentication    $BV_GATEWAY_NAME:$auth_gateway_port (user demo, password in $shown/proxy-password)

Each command below runs from $(pwd) as printed.
TEXT

common=(-v --no-progress --ca-file "$shown/ca.pem"
        --resolve "$BV_TLS_NAME:127.0.0.1" --resolve "$BV_GATEWAY_NAME:127.0.0.1")
request='GET / HTTP/1.0\r\nHost: demo\r\n\r\n'
failures=0
fetches=0

# Runs one fetch and prints the command, the client's own report lines, then
# the first line of the answer.
fetch() {
  local title=$1
  shift
  local command=("$client" "${common[@]}" "$@")
  fetches=$((fetches + 1))
  echo
  echo "== $title"
  echo "\$ printf '$request' | ${command[*]@Q}" | sed "s/'\\([^' ]*\\)'/\\1/g"
  local status=0
  printf "$request" | "${command[@]}" >"$work/answer" 2>"$work/report" || status=$?
  sed 's/^brenvale-connect: /   /' "$work/report"
  if [ "$status" -eq 0 ] && grep -q '^HTTP/1.[01] 200' "$work/answer"; then
    echo "   answer: $(head -n1 "$work/answer" | tr -d '\r'), $(wc -c <"$work/answer") bytes"
  else
    echo "   FAILED (exit status $status)"
    failures=$((failures + 1))
  fi
}

fetch "direct (\"!\"): plain TLS to the TLS server" \
  --direct "$BV_TLS_NAME" "$tls_port"
fetch "gateway on the destination (\"*\"): the gateway port of the destination's address" \
  --star-port "$gateway_port" --servername "$BV_GATEWAY_NAME" localhost "$web_port"
fetch "relay gateway: the gateway is asked for the destination" \
  --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port"
fetch "relay gateway with Basic authentication" \
  --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user demo \
  --proxy-password-file "$shown/proxy-password" 127.0.0.1 "$web_port"

echo
if [ "$failures" -ne 0 ]; then
  echo "$failures of $fetches fetches failed; the servers' logs are in $shown"
  exit 1
fi
echo "all $fetches fetches succeeded"
if [ "$keep" -eq 1 ]; then
  echo "the servers stay up for the commands above; press Enter to stop them"
  read -r _ || true
fi
echo "stopping the servers"
