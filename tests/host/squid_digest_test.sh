#!/usr/bin/env bash
# brenvale-connect through squid as the relay gateway, on squid's own TLS
# port, with Digest authentication by squid's digest helper.  squid runs in
# the foreground as this script's child with its own configuration, logs and
# pid file in a folder under $TMPDIR that its user can reach (removed at the
# end; its logs are kept in WORK-FOLDER), on free loopback ports, and is
# stopped by its id.  Usage: squid_digest_test.sh CLIENT SQUID DIGEST-HELPER WORK-FOLDER
set -uo pipefail
client=$1 squid=$2 helper=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"

rm -rf "$work"
mkdir -p "$work"
# Started as root, squid drops to this user, who owns squid's folder.
state=$(bv_daemon_folder "$(bv_squid_user)") || exit 1
finish() {
  bv_stop_servers
  cp "$state"/*.log "$work/" 2>/dev/null
  rm -rf "$state"
}
trap finish EXIT

bv_make_pki "$state"
chmod 644 "$state"/*
gateway_port=$(bv_free_port); plain_port=$(bv_free_port); web_port=$(bv_free_port)
bv_start_destination "$work" "$web_port" || exit 1
bv_start_squid_digest "$state" "$state" "$squid" "$helper" "$gateway_port" "$plain_port" || exit 1

printf 'right-password\n' > "$work/right"
printf 'wrong-password\n' > "$work/wrong"
chmod 600 "$work/right" "$work/wrong"
through=(--ca-file "$state/ca.pem" --resolve "$BV_GATEWAY_NAME:127.0.0.1" --no-progress
         --timeout $((8000 * BV_TIME_SCALE)) --via "$BV_GATEWAY_NAME:$gateway_port" --proxy-user tester)
failed=0
fail() { echo "FAIL $1"; sed 's/^/    /' "$work/err"; failed=$((failed + 1)); }

status=0
printf 'GET / HTTP/1.0\r\n\r\n' | timeout $((20 * BV_TIME_SCALE)) setsid -w "$client" "${through[@]}" -v \
  --proxy-password-file "$work/right" 127.0.0.1 "$web_port" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 0 ] && grep -q 'brenvale demo page' "$work/out"; then
  echo "ok   the page through squid with Digest credentials"
else
  fail "the page through squid with Digest credentials (exit $status)"
fi
# squid's own account: one challenge, then the tunnel for the user.
grep -q "TCP_DENIED/407 .* CONNECT 127.0.0.1:$web_port " "$state/access.log" &&
  grep -q "TCP_TUNNEL/200 .* CONNECT 127.0.0.1:$web_port tester " "$state/access.log" ||
  { echo "FAIL squid's log lacks the challenge and the user's tunnel"; cat "$state/access.log"; failed=$((failed + 1)); }
echo "--- the client's -v through squid:"
sed 's/^/    /' "$work/err"

status=0
printf 'GET / HTTP/1.0\r\n\r\n' | timeout $((20 * BV_TIME_SCALE)) setsid -w "$client" "${through[@]}" \
  --proxy-password-file "$work/wrong" 127.0.0.1 "$web_port" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 7 ] && grep -q '1000069: the gateway refused the credentials' "$work/err"; then
  echo "ok   a wrong password is refused"
else
  fail "a wrong password is refused (exit $status)"
fi

[ "$failed" -eq 0 ] || { echo "$failed check(s) failed"; exit 1; }
echo "all checks passed"
