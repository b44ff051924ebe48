# The client's end-to-end cases that every build of it runs, against the
# servers of connect_harness.sh: the connection modes, the gateway's
# authentication, the certificate checks, connection failures, a bulk
# exchange both ways.  Source it after connect_harness.sh; a runner adds its
# platform's own cases after it.

# What the platform's TLS offers: SChannel under Wine has no TLS 1.3, so a
# server or a client that insists on it fails there, cleanly, with the
# toolkit's code; and a Wine process takes a few seconds more to start
# and end than the wait it is timed for.
if [ "$kind" = schannel ]; then
  newest='TLS 1\.2'
  tls13_only=(4 "" 'failed: 1000050: the TLS handshake failed')
  tls13_asked=("${tls13_only[@]}")
  # Wine's SChannel tells a server's alert from no other failure.
  no_client_certificate=(4 "" 'failed: 1000050: the TLS handshake failed')
  start_slack=3
else
  newest='TLS 1\.3'
  tls13_only=(0 "$status_page" 'protocol: TLS 1\.3')
  tls13_asked=(0 "$status_page" 'protocol: TLS 1\.3 \(asked: tls1\.3\)')
  no_client_certificate=(1 "" 'failed: 1000065: ')
  start_slack=0
fi

# The connection modes.
check 'direct ("!"), the newest version both sides have' 0 "$status_page" "protocol: $newest" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
# The throwaway certificates name no revocation source and the server
# staples nothing: the best-effort check passes and -v says it could not run.
also 'direct: -v says what became of the revocation check' '^brenvale-connect:   revocation: not checked: '
check 'direct, a TLS 1.2 server: TLS 1.2 reported by -v' 0 "$status_page" 'protocol: TLS 1\.2' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls12_port"
# Both toolkits negotiate ECDHE-ECDSA-AES256-GCM-SHA384 with it: a record
# adds its header, the explicit nonce and the tag, 29 bytes on the wire,
# which -v reports before any record is sent, and the suite by its name.
check 'direct, a TLS 1.2 server: the per-record overhead -v reports' 0 "$status_page" \
  "per-record overhead: 29 bytes" -- "${trusted[@]}" -v "$BV_TLS_NAME" "$tls12_port"
also 'direct, a TLS 1.2 server: -v names the suite' \
  'cipher: TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384 \(group COM\)'
also 'direct, a TLS 1.2 server: -v shows the certificate and its names' \
  "^brenvale-connect:   names: $BV_TLS_NAME"
check 'direct, a TLS 1.3-only server' "${tls13_only[@]}" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls13_port"
check 'direct, TLS 1.3 alone asked for (--protocol tls1.3)' "${tls13_asked[@]}" -- \
  "${trusted[@]}" -v --protocol tls1.3 "$BV_TLS_NAME" "$tls_port"
check 'close at the end of input' 0 "" 'sent [0-9]+ bytes' -- \
  "${trusted[@]}" -v --close-on-eof "$BV_TLS_NAME" "$tls_port"
check 'gateway on the destination ("*")' 0 "$page" 'mode: gateway on the destination' -- \
  "${trusted[@]}" -v --star-port "$gateway_port" --servername "$BV_GATEWAY_NAME" localhost "$web_port"
check 'relay gateway' 0 "$page" "peer: 127\.0\.0\.1:$gateway_port" -- \
  "${trusted[@]}" -v --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port"

# Destination names go to the gateway, which resolves them: no lookup here,
# no address in their place.  A name only the gateway is asked about (a
# lookup here would fail with 1000040): the gateway gets the name itself,
# cannot resolve it either and refuses; its log shows the name.
only_gateway=only.gateway.brenvale.test
check 'relay gateway, a destination name for the gateway alone' 6 "" 'failed: 100006[14]' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" "$only_gateway" "$web_port"
grep -q "CONNECT $only_gateway:$web_port " "$work/tinyproxy-open.log"
verdict 'relay gateway: the destination name reached the gateway' $? \
  "$(grep -oE "CONNECT $only_gateway:[0-9]+" "$work/tinyproxy-open.log" | tail -n1)"
# The local host's own names go as typed (in capitals, the same DNS name).
# The machine's name may have no address the gateway can reach (6), but the
# gateway is asked for it.
check 'relay gateway, destination localhost' 0 "$page" "" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" localhost "$web_port"
grep -qi "CONNECT localhost:$web_port " "$work/tinyproxy-open.log"
verdict 'relay gateway: localhost reached the gateway by name' $? \
  "$(grep -oE "CONNECT [^ ]+:$web_port" "$work/tinyproxy-open.log" | tail -n1)"
own_name=$(hostname)
run_client "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" "$own_name" "$web_port"
{ [ "$status" -eq 0 ] || [ "$status" -eq 6 ]; } && grep -qi "CONNECT $own_name:$web_port " "$work/tinyproxy-open.log"
verdict 'relay gateway: the machine'"'"'s own name reached the gateway by name' $? \
  "exit $status, the gateway saw $(grep -oE "CONNECT [^ ]+" "$work/tinyproxy-open.log" | tail -n1)"

# The gateway's authentication.
check 'relay gateway with stored credentials' 0 "$page" 'strength: (128|256) bits' -- \
  "${trusted[@]}" -v --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/good-password" 127.0.0.1 "$web_port"
refute 'a password file only its owner reads: no warning' 'password file'
# tinyproxy refuses wrong credentials with 401 rather than 407.
check 'relay gateway refuses wrong credentials' 7 "" \
  'failed: 1000069: the gateway refused the credentials that were sent' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" --proxy-user tester \
  --proxy-password-file "$work/bad-password" 127.0.0.1 "$web_port"
check 'relay gateway wants credentials, no prompt can be shown' 7 "" 'failed: 10000(09|63)' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$auth_gateway_port" 127.0.0.1 "$web_port"

# An ordinary HTTP proxy: the gateways' tinyproxy in clear, with TLS end to
# end through it; Basic credentials from the URL's user and a password file.
check 'through an HTTP proxy, TLS end to end' 0 "$status_page" 'route: through the HTTP proxy' -- \
  "${trusted[@]}" -v --proxy "http://127.0.0.1:$proxy_port" --servername "$BV_TLS_NAME" \
  127.0.0.1 "$tls_port"
check 'an HTTP proxy with Basic credentials' 0 "$status_page" "" -- \
  "${trusted[@]}" --proxy "http://tester@127.0.0.1:$auth_proxy_port" \
  --proxy-url-password-file "$work/good-password" --servername "$BV_TLS_NAME" 127.0.0.1 "$tls_port"
check 'an HTTP proxy refuses wrong credentials' 9 "" \
  'failed: 1300003: the proxy refused the credentials that were sent' -- \
  "${trusted[@]}" --proxy "http://tester@127.0.0.1:$auth_proxy_port" \
  --proxy-url-password-file "$work/bad-password" --servername "$BV_TLS_NAME" 127.0.0.1 "$tls_port"

# Certificate checks: only the name check can be turned off.
check 'wrong name' 5 "" \
  "^brenvale-connect: the TLS handshake with $BV_TLS_NAME:$tls_port failed: 1000059: the server's certificate is for another name" -- \
  "${trusted[@]}" --servername other.brenvale.test "$BV_TLS_NAME" "$tls_port"
also 'wrong name: the reason names the names the certificate has' \
  "^brenvale-connect: reason: the certificate is for $BV_TLS_NAME, not for other\\.brenvale\\.test"
check 'wrong name, name check skipped' 0 "$status_page" 'NOT CHECKED' -- \
  "${trusted[@]}" -v --insecure-skip-name-check --resolve other.brenvale.test:127.0.0.1 \
  other.brenvale.test "$tls_port"
check 'untrusted authority' 5 "" 'failed: 1000058: .*not trusted' -- \
  --ca-file "$work/other-ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1" --no-progress \
  "$BV_TLS_NAME" "$tls_port"
also 'untrusted authority: the reason says the issuer is unknown' \
  "^brenvale-connect: reason: unable to get local issuer certificate \\(.*at depth 0, CN=$BV_TLS_NAME\\)"
# An expired certificate from the trusted authority: its own reason, not
# the unknown issuer's.
expired_port=$(bv_free_port)
start_s_server "" "$expired_port" "$work/$BV_TLS_NAME-expired.pem" || exit 1
check 'expired certificate' 5 "" 'failed: 1000058: .*not trusted' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$expired_port"
also 'expired certificate: the reason says so' '^brenvale-connect: reason: certificate has expired'
also 'expired certificate: -v shows when it expired' \
  '^brenvale-connect:   valid from 2020-01-01 00:00:00 UTC until 2020-01-02 00:00:00 UTC'
check 'untrusted authority, name check skipped' 5 "" 'failed: 1000058' -- \
  --ca-file "$work/other-ca.pem" --insecure-skip-name-check --no-progress 127.0.0.1 "$tls_port"
check 'relay gateway'"'"'s wrong name' 5 "" \
  "TLS handshake with the relay gateway other\.brenvale\.test:$gateway_port failed: 1000059" -- \
  "${trusted[@]}" --resolve other.brenvale.test:127.0.0.1 --via "other.brenvale.test:$gateway_port" \
  127.0.0.1 "$web_port"

# Public-key pins, besides the chain and the name: the server's own passes;
# another key fails the handshake, and the reason gives the server's own pin
# so a changed key can be told from a wrong pin.
pin_of() {
  openssl x509 -in "$1" -noout -pubkey | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64
}
server_pin="sha256//$(pin_of "$work/$BV_TLS_NAME.pem")"
other_pin="sha256//$(pin_of "$work/$BV_GATEWAY_NAME.pem")"
check 'pinned key: the server'"'"'s own' 0 "$status_page" "" -- \
  "${trusted[@]}" --pinned-key "$server_pin" "$BV_TLS_NAME" "$tls_port"
check 'pinned key: another key' 5 "" "failed: 1000072" -- \
  "${trusted[@]}" --pinned-key "$other_pin" "$BV_TLS_NAME" "$tls_port"
also 'pinned key: another key: the reason gives the server'"'"'s own pin' \
  "^brenvale-connect: reason: the public key of CN=$BV_TLS_NAME is ${server_pin//+/\\+}, not the pinned key"

# A client certificate for openssl s_server -Verify 1, which trusts the
# servers' authority for clients: as PKCS#12 with its password it is
# accepted; without one the server ends the handshake.  The key is RSA and
# the file's protection 3DES and SHA-1, which every Windows (and Wine's
# PFX import) opens.
(
  cd "$work" || exit 1
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client.key 2>/dev/null
  openssl req -new -key client.key -subj /CN=client -out client.csr 2>/dev/null
  printf 'extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n' >client.ext
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile client.ext -out client.pem 2>/dev/null
    bv_full_size_signature client.pem && break
  done
  printf 'p12-password\n' >p12-password
  chmod 600 p12-password
  openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:p12-password \
    -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -out client.p12
) || exit 1
verify_port=$(bv_free_port)
openssl s_server -quiet -accept "127.0.0.1:$verify_port" -cert "$work/$BV_TLS_NAME.pem" \
  -key "$work/$BV_TLS_NAME.key" -Verify 1 -CAfile "$work/ca.pem" -verify_return_error -www \
  </dev/null >"$work/s_server-$verify_port.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$verify_port" || exit 1
check 's_server -Verify 1: a PKCS#12 client certificate with its password' 0 "$status_page" "" -- \
  "${trusted[@]}" --cert "$work/client.p12" --cert-password-file "$work/p12-password" \
  "$BV_TLS_NAME" "$verify_port"
check 's_server -Verify 1: no client certificate' "${no_client_certificate[@]}" -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$verify_port"

# Connection failures, with the steps under -v.
check 'refused port' 4 "" \
  "^brenvale-connect: connecting to 127\.0\.0\.1:$closed_port \($BV_TLS_NAME:$closed_port\) failed: 1100000: .*refused" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$closed_port"
also 'refused port: -v shows the lookup' "looking up $BV_TLS_NAME: 127\.0\.0\.1 \(--resolve\)"
also 'refused port: -v shows the connect' "connecting to 127\.0\.0\.1:$closed_port"
also 'refused port: -v shows the lower reason' 'reason: 10061: the connection was refused'
check 'refused gateway port' 4 "" \
  "connecting to 127\.0\.0\.1:$closed_port \(the relay gateway $BV_GATEWAY_NAME:$closed_port\) failed: 1100000" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$closed_port" 127.0.0.1 "$web_port"
check 'unknown gateway name' 3 "" '^brenvale-connect: looking up no-such-gateway\.invalid failed: 1000040: no address' -- \
  "${trusted[@]}" --via no-such-gateway.invalid 127.0.0.1 "$web_port"
check 'gateway refuses the destination' 6 "" \
  "asking the relay gateway $BV_GATEWAY_NAME:$gateway_port for 127\.0\.0\.1:$closed_port failed: 100006[14]" -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$closed_port"
also 'gateway refuses the destination: the reason gives its status' \
  '^brenvale-connect: reason: the gateway answered [0-9]{3} to CONNECT'

# A peer that accepts and stays silent: the handshake gives up after the
# time-out (at least 5000 ms) in real time, neither sooner nor much later.
# Started here: it lives 60 s.
bv_start_silent_server "$silent_port" || exit 1
timed 4.5 $((12 + start_slack)) check 'silent server ended by the allowance' 4 "" 'failed: 1000004: ' -- \
  --timeout 5000 --no-progress --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$silent_port"

# 16 MiB each way, compared by SHA-256 on both sides.
bulk_bytes=$((16 * 1024 * 1024))
head -c "$bulk_bytes" /dev/urandom >"$work/upload"
python3 "$shared_dir/../windows/bulk_tls_server.py" "$bulk_port" "$work/$BV_TLS_NAME.pem" \
  "$work/$BV_TLS_NAME.key" "$bulk_bytes" "$work" >"$work/bulk.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$bulk_port"
bulk_started=$(date +%s.%N)
check_input="$work/upload" check '16 MiB each way' 0 "" "" -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$bulk_port"
bulk_seconds=$(python3 -c "print(round($(date +%s.%N) - $bulk_started, 1))")
uploaded=$(sha256sum <"$work/upload" | cut -d' ' -f1)
downloaded=$(sha256sum <"$work/out" | cut -d' ' -f1)
[ "$uploaded" = "$(cat "$work/received.sha256" 2>/dev/null)" ]
verdict '16 MiB up: the server received every byte (SHA-256)' $? "${uploaded:0:16}..., $bulk_seconds s both ways"
[ "$downloaded" = "$(cat "$work/sent.sha256" 2>/dev/null)" ]
verdict '16 MiB down: every byte arrived (SHA-256)' $? "${downloaded:0:16}..., $(wc -c <"$work/out") bytes"

# --help offers the forwarder, which every build runs (the Windows build's
# help is walked option by option in tests/windows/help_walk.sh).
"${client[@]}" --help >"$work/help" 2>/dev/null
grep -q -- '--listen' "$work/help" && grep -q -- '--max-connections' "$work/help"
verdict '--help lists --listen and --max-connections' $? \
  "$(grep -cE -- '--listen|--max-connections' "$work/help") lines name them"
