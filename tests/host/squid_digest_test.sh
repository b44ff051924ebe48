#!/usr/bin/env bash
# brenvale-connect through squid as the relay gateway, on squid's own TLS
# port, with Digest authentication by squid's digest helper.  squid runs in
# the foreground as this script's child with its own configuration, logs and
# pid file under WORK-FOLDER, on free loopback ports, and is stopped by its
# id.  Usage: squid_digest_test.sh CLIENT SQUID DIGEST-HELPER WORK-FOLDER
set -uo pipefail
client=$1 squid=$2 helper=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

rm -rf "$work"
mkdir -p "$work"
# squid started as root drops to its own user, which must read and write here.
chmod 777 "$work"
trap 'bv_stop_servers' EXIT

bv_make_pki "$work"
chmod 644 "$work"/*
gateway_port=$(bv_free_port); plain_port=$(bv_free_port); web_port=$(bv_free_port)
bv_start_destination "$work" "$web_port" || exit 1
printf 'tester:right-password\n' > "$work/digest-passwords"
chmod 644 "$work/digest-passwords"
cat > "$work/squid.conf" <<CONF
pid_filename $work/squid.pid
cache_log $work/cache.log
access_log stdio:$work/access.log
coredump_dir $work
netdb_filename none
pinger_enable off
cache deny all
cache_mem 8 MB
shutdown_lifetime 1 seconds
visible_hostname brenvale-test
http_port 127.0.0.1:$plain_port
https_port 127.0.0.1:$gateway_port tls-cert=$work/$BV_GATEWAY_NAME.pem tls-key=$work/$BV_GATEWAY_NAME.key
auth_param digest program $helper $work/digest-passwords
auth_param digest realm brenvale-relay
auth_param digest children 2 startup=1 idle=1
acl authenticated proxy_auth REQUIRED
http_access allow authenticated
http_access deny all
CONF
"$squid" -N -f "$work/squid.conf" >"$work/squid.out" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$gateway_port" || { cat "$work/squid.out" "$work/cache.log"; exit 1; }

printf 'right-password\n' > "$work/right"
printf 'wrong-password\n' > "$work/wrong"
chmod 600 "$work/right" "$work/wrong"
through=(--ca-file "$work/ca.pem" --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress
         --timeout 8000 --via "$BV_GATEWAY_NAME:$gateway_port" --proxy-user tester)
failed=0
fail() { echo "FAIL $1"; sed 's/^/    /' "$work/err"; failed=$((failed + 1)); }

status=0
printf 'GET / HTTP/1.0\r\n\r\n' | timeout 20 setsid -w "$client" "${through[@]}" -v \
  --proxy-password-file "$work/right" 127.0.0.1 "$web_port" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 0 ] && grep -q 'brenvale demo page' "$work/out"; then
  echo "ok   the page through squid with Digest credentials"
else
  fail "the page through squid with Digest credentials (exit $status)"
fi
# squid's own account: one challenge, then the tunnel for the user.
grep -q "TCP_DENIED/407 .* CONNECT 127.0.0.1:$web_port " "$work/access.log" &&
  grep -q "TCP_TUNNEL/200 .* CONNECT 127.0.0.1:$web_port tester " "$work/access.log" ||
  { echo "FAIL squid's log lacks the challenge and the user's tunnel"; cat "$work/access.log"; failed=$((failed + 1)); }
echo "--- the client's -v through squid:"
sed 's/^/    /' "$work/err"

status=0
printf 'GET / HTTP/1.0\r\n\r\n' | timeout 20 setsid -w "$client" "${through[@]}" \
  --proxy-password-file "$work/wrong" 127.0.0.1 "$web_port" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 7 ] && grep -q '1000069: the gateway refused the credentials' "$work/err"; then
  echo "ok   a wrong password is refused"
else
  fail "a wrong password is refused (exit $status)"
fi

[ "$failed" -eq 0 ] || { echo "$failed check(s) failed"; exit 1; }
echo "all checks passed"
