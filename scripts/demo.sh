#!/usr/bin/env bash
# The demonstration: installs what is missing, builds brenvale-connect, starts
# throwaway servers on loopback (a certificate authority, a TLS server, a
# relay gateway with and without proxy authentication, a plain web server)
# and fetches a page through brenvale in each connection mode; then, when
# Wine is installed, the same with brenvale-connect.exe over the SChannel
# toolkit.  Every server it starts is stopped when it ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
echo "building brenvale-connect (build/release)..."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target brenvale-connect >/dev/null
client=("$root/build/release/host/connect/brenvale-connect")
client_shown=brenvale-connect
wine_started=0

source host/demo/loopback_servers.sh
work=$(mktemp -d)
cleanup() {
  bv_stop_servers
  [ "$wine_started" -eq 0 ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bv_make_pki "$work"
tls_port=$(bv_free_port); web_port=$(bv_free_port)
gateway_port=$(bv_free_port); proxy_port=$(bv_free_port)
auth_gateway_port=$(bv_free_port); auth_proxy_port=$(bv_free_port)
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
  relay gateway with Basic authentication    $BV_GATEWAY_NAME:$auth_gateway_port (user demo)
TEXT

common=(-v --no-progress --ca-file "$work/ca.pem"
        --resolve "$BV_TLS_NAME:127.0.0.1" --resolve "$BV_GATEWAY_NAME:127.0.0.1")
failures=0

# Runs one fetch and prints what happened: the client's own report lines,
# then the first line of the answer.
fetch() {
  local title=$1
  shift
  echo
  echo "== $title"
  echo "   $client_shown $*" | sed "s|$work|\$WORK|g"
  local status=0
  printf 'GET / HTTP/1.0\r\nHost: demo\r\n\r\n' |
    "${client[@]}" "${common[@]}" "$@" >"$work/answer" 2>"$work/report" || status=$?
  sed -n 's/^brenvale-connect: /   /p' "$work/report"
  if [ "$status" -eq 0 ] && grep -q '^HTTP/1.[01] 200' "$work/answer"; then
    echo "   answer: $(head -n1 "$work/answer" | tr -d '\r'), $(wc -c <"$work/answer") bytes"
  else
    echo "   FAILED (exit status $status)"
    failures=$((failures + 1))
  fi
}

# The four modes, each with its title ending in $1.
fetch_each_mode() {
  fetch "direct (\"!\"): plain TLS to the TLS server$1" \
    --direct "$BV_TLS_NAME" "$tls_port"
  fetch "gateway on the destination (\"*\"): the gateway port of the destination's address$1" \
    --star-port "$gateway_port" --servername "$BV_GATEWAY_NAME" localhost "$web_port"
  fetch "relay gateway: the gateway is asked for the destination$1" \
    --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port"
  fetch "relay gateway with Basic authentication$1" \
    --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user demo \
    --proxy-password-file "$work/proxy-password" 127.0.0.1 "$web_port"
}
fetches=4
fetch_each_mode ""

# The same fetches with brenvale-connect.exe under Wine: the Windows build of
# the client beside brenvale.dll and the SChannel toolkit's VARNEX_B.dll.
echo
if ! command -v wine >/dev/null 2>&1; then
  echo "Wine is not installed: no fetches with brenvale-connect.exe"
else
  echo "building brenvale-connect.exe, brenvale.dll and the SChannel toolkit (build/windows-i686)..."
  cmake --preset windows-i686 >/dev/null
  cmake --build build/windows-i686 -j"$(nproc)" --target brenvale-connect varnex_schannel >/dev/null
  source scripts/wine_env.sh
  bv_wine_environment "$root/build/windows-i686"
  unset DISPLAY
  if bv_connect_stage "$root/build/windows-i686" "$work/windows"; then
    bv_wine_prefix
    # A wineserver kept for the fetches, unless one already runs for the prefix.
    if wineserver -p 2>/dev/null; then wine_started=1; fi
    client=(wine "$work/windows/brenvale-connect.exe")
    client_shown="wine brenvale-connect.exe"
    fetches=8
    fetch_each_mode ", under Wine"
  else
    echo "this tree builds no SChannel toolkit (VARNEX_B.dll): no fetches under Wine"
  fi
fi

echo
if [ "$failures" -eq 0 ]; then
  echo "all $fetches fetches succeeded; stopping the servers"
else
  echo "$failures of $fetches fetches failed; the servers' logs were in $work"
  exit 1
fi
