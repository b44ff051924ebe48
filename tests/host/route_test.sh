#!/usr/bin/env bash
# brenvale-connect through ordinary proxies, with TLS end to end: squid as an
# HTTP proxy in clear (no authentication, Basic and Digest, a 403 rule, names
# from its own hosts file), microsocks as a SOCKS5 proxy (with and without
# user and password, names from a hosts file of its own where the machine
# allows it), the relay gateway (stunnel in front of tinyproxy) reached through
# squid, the proxies of the environment, and the service mode with a proxy
# key.  Every server runs on a free loopback port as this script's child and
# is stopped by its id; the state is under $TMPDIR and removed.
# Usage: route_test.sh CLIENT SQUID
set -uo pipefail
client=$1 squid=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

# Started as root, squid drops to its user and nginx's workers to nobody:
# the shared folder is squid's user's and readable by all.
state=$(bv_daemon_folder "$(bv_squid_user)") || exit 1
chmod 755 "$state"
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvale-route-XXXXXX") || exit 1
finish() {
  bv_stop_servers
  rm -rf "$state" "$work"
}
trap finish EXIT

bv_make_pki "$state"
chmod 644 "$state"/*
marker="route page $RANDOM$RANDOM"
printf '<html><body><p>%s</p></body></html>\n' "$marker" > "$state/index.html"
chmod 644 "$state/index.html"
printf '127.0.0.1 only-socks.brenvale.test\n' > "$work/socks-hosts"

tls_port=$(bv_free_port); nginx_port=$(bv_free_port); web_port=$(bv_free_port)
plain_squid=$(bv_free_port); basic_squid=$(bv_free_port); digest_squid=$(bv_free_port)
tap_port=$(bv_free_port)
socks_port=$(bv_free_port); socks_auth_port=$(bv_free_port); denied_port=$(bv_free_port)
gateway_port=$(bv_free_port); tinyproxy_port=$(bv_free_port); closed_port=$(bv_free_port)
service_port=$(bv_free_port)

bv_start_tls_server "$state" "$tls_port" || exit 1
bv_start_bench_nginx "$state" "$nginx_port" 1 || exit 1
bv_start_destination "$work" "$web_port" || exit 1
bv_start_gateway "$state" relay "$gateway_port" "$tinyproxy_port" || exit 1
for kind in plain basic digest; do
  mkdir -p "$state/$kind"
  chmod 755 "$state/$kind"
  [ "$(id -u)" -eq 0 ] && chown "$(bv_squid_user)" "$state/$kind"
done
bv_start_squid_proxy "$state/plain" "$squid" "$plain_squid" none "$denied_port" || exit 1
bv_start_squid_proxy "$state/basic" "$squid" "$basic_squid" basic || exit 1
bv_start_squid_proxy "$state/digest" "$squid" "$digest_squid" digest || exit 1
python3 "$here/route_tap.py" "$tap_port" "$plain_squid" "$work/capture" &
BV_SERVER_PIDS+=($!)
bv_wait_port "$tap_port" || exit 1
socks_name=127.0.0.1 socks_hosts=""
if bv_private_hosts_work; then
  socks_name=only-socks.brenvale.test socks_hosts=$work/socks-hosts
else
  echo "note: no private hosts file here (no user namespaces): socks5h is shown with an address"
fi
bv_start_socks "$socks_port" "$socks_hosts" || exit 1
bv_start_socks "$socks_auth_port" "" tester right-password || exit 1

printf 'right-password\n' > "$work/right"
printf 'wrong-password\n' > "$work/wrong"
chmod 600 "$work/right" "$work/wrong"

failed=0
# run NAME EXIT PATTERN ENVIRONMENT -- ARGS...: the client with ARGS after
# the common ones and ENVIRONMENT's assignments (or -), a request on its
# input; passes when it exits EXIT and PATTERN is in what it wrote (output
# and errors).  The proxies of the test's own environment are never used.
run() {
  local name=$1 expected=$2 pattern=$3 environment=$4 status=0
  shift 5
  local assignments=()
  [ "$environment" != - ] && read -r -a assignments <<<"$environment"
  printf 'GET /index.html HTTP/1.0\r\n\r\n' |
    timeout $((30 * BV_TIME_SCALE)) env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
      -u no_proxy -u NO_PROXY "${assignments[@]}" "$client" --ca-file "$state/ca.pem" \
      --no-progress --protocol tls1.3 --timeout $((8000 * BV_TIME_SCALE)) "$@" \
      >"$work/out" 2>&1 || status=$?
  if [ "$status" -eq "$expected" ] && grep -q -- "$pattern" "$work/out"; then
    echo "ok   $name"
  else
    echo "FAIL $name (exit $status, wanted $expected and '$pattern')"
    sed 's/^/    /' "$work/out"
    failed=$((failed + 1))
  fi
}

tls13='Protocol  : TLSv1.3'
http=http://127.0.0.1:$plain_squid
# The destinations' names are known to squid's hosts file alone (none is
# given with --resolve): each reaches squid unresolved.
run "s_server through squid, TLS 1.3 end to end" 0 "$tls13" - -- \
  --proxy "http://127.0.0.1:$tap_port" "$BV_TLS_NAME" "$tls_port"
run "nginx through squid" 0 "$marker" - -- --proxy "http://127.0.0.1:$tap_port" "$BV_TLS_NAME" "$nginx_port"
if grep -aq "CONNECT $BV_TLS_NAME:$nginx_port HTTP/1.1" "$work/capture" &&
   ! grep -aq "$marker" "$work/capture"; then
  echo "ok   the proxy leg carries CONNECT in clear and only ciphertext after it"
else
  echo "FAIL the proxy leg: CONNECT missing or the page in clear"; failed=$((failed + 1))
fi
grep -q "TCP_TUNNEL/200 .* CONNECT $BV_TLS_NAME:$nginx_port " "$state/plain/access.log" ||
  { echo "FAIL squid's log lacks the tunnel"; cat "$state/plain/access.log"; failed=$((failed + 1)); }
run "a name only squid's hosts file knows" 0 "$tls13" - -- --servername "$BV_TLS_NAME" \
  --proxy "$http" only-squid.brenvale.test "$tls_port"
run "squid's 403 is the proxy's refusal" 8 "answered 403 to CONNECT" - -- \
  --proxy "$http" "$BV_TLS_NAME" "$denied_port"
run "Basic, the right password" 0 "$tls13" - -- --proxy "http://tester@127.0.0.1:$basic_squid" \
  --proxy-url-password-file "$work/right" "$BV_TLS_NAME" "$tls_port"
run "Basic, a wrong password" 9 "refused the credentials that were sent" - -- \
  --proxy "http://tester@127.0.0.1:$basic_squid" --proxy-url-password-file "$work/wrong" \
  "$BV_TLS_NAME" "$tls_port"
run "Basic, no credentials" 9 "wants credentials: give USER@" - -- \
  --proxy "http://127.0.0.1:$basic_squid" "$BV_TLS_NAME" "$tls_port"
run "Digest, the right password" 0 "$tls13" - -- --proxy "http://tester@127.0.0.1:$digest_squid" \
  --proxy-url-password-file "$work/right" "$BV_TLS_NAME" "$tls_port"
grep -q "TCP_TUNNEL/200 .* CONNECT $BV_TLS_NAME:$tls_port tester " "$state/digest/access.log" ||
  { echo "FAIL squid's log lacks the Digest user's tunnel"; cat "$state/digest/access.log"; failed=$((failed + 1)); }
run "Digest, a wrong password" 9 "refused the credentials that were sent" - -- \
  --proxy "http://tester@127.0.0.1:$digest_squid" --proxy-url-password-file "$work/wrong" \
  "$BV_TLS_NAME" "$tls_port"
run "the relay gateway reached through squid" 0 "brenvale demo page" - -- \
  --via "$BV_GATEWAY_NAME:$gateway_port" --proxy "$http" 127.0.0.1 "$web_port"

# SOCKS5: socks5h sends the name, socks5 the address resolved here.
run "socks5h, a name the SOCKS side resolves" 0 "$tls13" - -- --servername "$BV_TLS_NAME" \
  --proxy "socks5h://127.0.0.1:$socks_port" "$socks_name" "$tls_port"
if [ -n "$socks_hosts" ]; then
  run "socks5 resolves here: the SOCKS side's name is unknown" 3 "looking up only-socks" - -- \
    --servername "$BV_TLS_NAME" --proxy "socks5://127.0.0.1:$socks_port" "$socks_name" "$tls_port"
fi
run "socks5 with user and password" 0 "$marker" - -- --resolve "$BV_TLS_NAME:127.0.0.1" \
  --proxy "socks5://tester@127.0.0.1:$socks_auth_port" --proxy-url-password-file "$work/right" \
  "$BV_TLS_NAME" "$nginx_port"
run "socks5, a wrong password" 9 "refused the user name and password" - -- \
  --resolve "$BV_TLS_NAME:127.0.0.1" --proxy "socks5://tester@127.0.0.1:$socks_auth_port" \
  --proxy-url-password-file "$work/wrong" "$BV_TLS_NAME" "$tls_port"
run "socks5, no credentials for a proxy that wants them" 9 "wants credentials" - -- \
  --resolve "$BV_TLS_NAME:127.0.0.1" --proxy "socks5://127.0.0.1:$socks_auth_port" \
  "$BV_TLS_NAME" "$tls_port"
run "the relay gateway reached through SOCKS5" 0 "brenvale demo page" - -- \
  --resolve "$BV_GATEWAY_NAME:127.0.0.1" --via "$BV_GATEWAY_NAME:$gateway_port" \
  --proxy "socks5://127.0.0.1:$socks_port" 127.0.0.1 "$web_port"
run "socks5, the destination refuses" 8 "connection refused" - -- --servername "$BV_TLS_NAME" \
  --proxy "socks5h://127.0.0.1:$socks_port" 127.0.0.1 "$closed_port"

# The environment, as curl reads it.
run "https_proxy=http:// is an ordinary proxy" 0 "route: through the HTTP proxy" \
  "https_proxy=$http" -- -v "$BV_TLS_NAME" "$tls_port"
run "all_proxy=socks5h://" 0 "$tls13" "ALL_PROXY=socks5h://127.0.0.1:$socks_port" -- \
  --servername "$BV_TLS_NAME" "$socks_name" "$tls_port"
run "credentials in the environment's URL, with a warning" 0 "can be read by other processes" \
  "https_proxy=http://tester:right-password@127.0.0.1:$basic_squid" -- "$BV_TLS_NAME" "$tls_port"
run "no_proxy names the destination" 0 "$tls13" \
  "https_proxy=http://127.0.0.1:$closed_port no_proxy=.brenvale.test" -- \
  --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$tls_port"
run "https_proxy=https:// stays the relay gateway" 0 "the gateway sees the destination's traffic" \
  "https_proxy=https://$BV_GATEWAY_NAME:$gateway_port" -- -v --resolve "$BV_GATEWAY_NAME:127.0.0.1" \
  127.0.0.1 "$web_port"
run "an unknown scheme is refused" 2 "scheme other than" "https_proxy=ftp://127.0.0.1:21" -- \
  "$BV_TLS_NAME" "$tls_port"

# The service mode: a tunnel whose connections go through squid.
cat > "$work/service.conf" <<CONF
ca-file = $state/ca.pem
[through-squid]
listen = 127.0.0.1:$service_port
connect = $BV_TLS_NAME:$tls_port
proxy = $http
CONF
https_proxy=http://127.0.0.1:$closed_port "$client" --config "$work/service.conf" </dev/null \
  >"$work/service.log" 2>&1 &
BV_SERVER_PIDS+=($!)
if bv_wait_port "$service_port" &&
   python3 - "$service_port" >"$work/out" 2>&1 <<'PY' && grep -q "$tls13" "$work/out"
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20) as s:
    s.sendall(b"GET / HTTP/1.0\r\n\r\n")
    while True:
        data = s.recv(65536)
        if not data:
            break
        sys.stdout.write(data.decode("latin-1"))
PY
then
  echo "ok   the service's tunnel with a proxy key"
else
  echo "FAIL the service's tunnel with a proxy key"; sed 's/^/    /' "$work/out" "$work/service.log"
  failed=$((failed + 1))
fi

[ "$failed" -eq 0 ] || { echo "$failed failed"; exit 1; }
