#!/usr/bin/env bash
# brenvale-connect's peer checks against real servers on loopback: a client
# certificate asked for by openssl s_server (-Verify 1), nginx
# (ssl_verify_client on) and the stunnel gateway; public-key pins; the
# stapled OCSP response of s_server -status_file, good, revoked, forged and
# missing, with and without --cert-status; the service file's cert key.
# Usage: peer_checks_test.sh PATH-TO-brenvale-connect
set -uo pipefail
kind=openssl
client=("$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../shared/connect_harness.sh"

# A client certificate from the servers' authority, one from the other
# authority, the first again as PKCS#12, and an OCSP responder the
# authority delegated to.
(
  cd "$work"
  issue() {  # NAME CA EXTENSIONS
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
      -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf '%s\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  }
  issue client ca 'extendedKeyUsage=clientAuth'
  issue stranger other-ca 'extendedKeyUsage=clientAuth'
  issue responder ca 'extendedKeyUsage=OCSPSigning'
  issue forger other-ca 'extendedKeyUsage=OCSPSigning'
  printf 'p12-password\n' >p12-password
  printf 'not-it\n' >p12-wrong
  chmod 600 p12-password p12-wrong
  openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:p12-password -out client.p12
  # Responses about the TLS server's certificate: good and revoked from the
  # delegated responder, revoked from one of another authority.
  serial=$(openssl x509 -in "$BV_TLS_NAME.pem" -noout -serial | cut -d= -f2)
  subject="/CN=$BV_TLS_NAME"
  printf 'V\t301231000000Z\t\t%s\tunknown\t%s\n' "$serial" "$subject" >good.index
  printf 'R\t301231000000Z\t240101000000Z,keyCompromise\t%s\tunknown\t%s\n' "$serial" "$subject" >revoked.index
  openssl ocsp -issuer ca.pem -cert "$BV_TLS_NAME.pem" -no_nonce -reqout request.der
  respond() {  # INDEX SIGNER OUT
    openssl ocsp -index "$1" -rsigner "$2.pem" -rkey "$2.key" -CA ca.pem -reqin request.der \
      -ndays 1 -respout "$3" >/dev/null 2>&1
  }
  respond good.index responder good.der
  respond revoked.index responder revoked.der
  respond revoked.index forger forged.der
) || exit 1

# s_server staples the given response, or asks for a client certificate.
start_stapling() {  # PORT RESPONSE
  openssl s_server -quiet -accept "127.0.0.1:$1" -cert "$work/$BV_TLS_NAME.pem" \
    -key "$work/$BV_TLS_NAME.key" -status_file "$2" -www </dev/null >"$work/s_server-$1.log" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_port "$1"
}
good_port=$(bv_free_port); revoked_port=$(bv_free_port); forged_port=$(bv_free_port)
start_stapling "$good_port" "$work/good.der" || exit 1
start_stapling "$revoked_port" "$work/revoked.der" || exit 1
start_stapling "$forged_port" "$work/forged.der" || exit 1
verify_port=$(bv_free_port)
openssl s_server -quiet -accept "127.0.0.1:$verify_port" -cert "$work/$BV_TLS_NAME.pem" \
  -key "$work/$BV_TLS_NAME.key" -Verify 1 -CAfile "$work/ca.pem" -verify_return_error -www \
  </dev/null >"$work/s_server-verify.log" 2>&1 &
BV_SERVER_PIDS+=($!)
bv_wait_port "$verify_port" || exit 1
nginx_port=$(bv_free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/$BV_TLS_NAME.pem;
    ssl_certificate_key $work/$BV_TLS_NAME.key;
    ssl_client_certificate $work/ca.pem;
    ssl_verify_client on;
    location / { return 200 "client \$ssl_client_s_dn\n"; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" 2>"$work/nginx.out" &
BV_SERVER_PIDS+=($!)
bv_wait_port "$nginx_port" || exit 1
cert_gateway_port=$(bv_free_port); cert_proxy_port=$(bv_free_port)
web_port=$(bv_free_port)
bv_start_destination "$work" "$web_port" || exit 1
bv_start_gateway "$work" cert "$cert_gateway_port" "$cert_proxy_port" "" "" "$work/ca.pem" || exit 1

pin_of() {
  openssl x509 -in "$1" -noout -pubkey | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64
}
server_pin="sha256//$(pin_of "$work/$BV_TLS_NAME.pem")"
other_pin="sha256//$(pin_of "$work/$BV_GATEWAY_NAME.pem")"
pem=(--cert "$work/client.pem" --key "$work/client.key")
stranger=(--cert "$work/stranger.pem" --key "$work/stranger.key")
p12=(--cert "$work/client.p12" --cert-password-file "$work/p12-password")

# Client certificates: accepted from the authority the server trusts, in
# either file form; refused without one and from the other authority.
check 's_server -Verify 1: a PEM certificate and key' 0 "$status_page" "" -- \
  "${trusted[@]}" "${pem[@]}" "$BV_TLS_NAME" "$verify_port"
check 's_server -Verify 1: PKCS#12 with its password' 0 "$status_page" "" -- \
  "${trusted[@]}" "${p12[@]}" "$BV_TLS_NAME" "$verify_port"
check 's_server -Verify 1: no certificate' 1 "" 'reason: .*alert certificate required' -- "${trusted[@]}" "$BV_TLS_NAME" "$verify_port"
check 's_server -Verify 1: a certificate of another authority' 1 "" 'reason: .*alert unknown ca' -- \
  "${trusted[@]}" "${stranger[@]}" "$BV_TLS_NAME" "$verify_port"
check 'PKCS#12 with a wrong password: refused before connecting' 2 "" \
  'client certificate cannot be used: .*client\.p12 does not open with the password' -- \
  "${trusted[@]}" --cert "$work/client.p12" --cert-password-file "$work/p12-wrong" "$BV_TLS_NAME" "$verify_port"
check 'a key that is not the certificate'"'"'s: refused before connecting' 2 "" 'does not match' -- \
  "${trusted[@]}" --cert "$work/client.pem" --key "$work/stranger.key" "$BV_TLS_NAME" "$verify_port"
check 'a Windows store certificate: this toolkit says it has none' 2 "" 'certificate stores are not this toolkit' -- \
  "${trusted[@]}" --cert 'CurrentUser\MY\00112233445566778899aabbccddeeff00112233' "$BV_TLS_NAME" "$verify_port"
check 'nginx ssl_verify_client on: the certificate it trusts' 0 'client CN=client' "" -- \
  "${trusted[@]}" "${pem[@]}" "$BV_TLS_NAME" "$nginx_port"
check 'nginx ssl_verify_client on: no certificate' 0 '400 No required SSL certificate' "" -- \
  "${trusted[@]}" "$BV_TLS_NAME" "$nginx_port"
check 'nginx ssl_verify_client on: a certificate of another authority' 0 '400 The SSL certificate error' "" -- \
  "${trusted[@]}" "${stranger[@]}" "$BV_TLS_NAME" "$nginx_port"
check 'gateway wanting a client certificate: given (PKCS#12)' 0 "$page" "" -- \
  "${trusted[@]}" "${p12[@]}" --via "$BV_GATEWAY_NAME:$cert_gateway_port" 127.0.0.1 "$web_port"
check 'gateway wanting a client certificate: none' 4 "" 'reason: the gateway refused the client certificate \(.*certificate required\)' -- \
  "${trusted[@]}" --via "$BV_GATEWAY_NAME:$cert_gateway_port" 127.0.0.1 "$web_port"
check 'gateway wanting a client certificate: another authority'"'"'s' 4 "" 'reason: the gateway refused the client certificate \(.*unknown ca\)' -- \
  "${trusted[@]}" "${stranger[@]}" --via "$BV_GATEWAY_NAME:$cert_gateway_port" 127.0.0.1 "$web_port"

# Pins, besides the chain and the name.
check 'pin: the server'"'"'s own' 0 "$status_page" "" -- \
  "${trusted[@]}" --pinned-key "$server_pin" "$BV_TLS_NAME" "$tls_port"
check 'pin: another key' 5 "" "reason: the public key of CN=$BV_TLS_NAME is ${server_pin//+/\\+}" -- \
  "${trusted[@]}" --pinned-key "$other_pin" "$BV_TLS_NAME" "$tls_port"
check 'pin: one of several' 0 "$status_page" "" -- \
  "${trusted[@]}" --pinned-key "$other_pin;$server_pin" "$BV_TLS_NAME" "$tls_port"
check 'pin: the gateway'"'"'s key with --via' 0 "$page" "" -- \
  "${trusted[@]}" --pinned-key "$other_pin" --via "$BV_GATEWAY_NAME:$gateway_port" 127.0.0.1 "$web_port"
check 'pin: right key, untrusted chain' 5 "" 'unable to get local issuer' -- \
  --ca-file "$work/other-ca.pem" "${trusted[@]:2}" --pinned-key "$server_pin" "$BV_TLS_NAME" "$tls_port"
check 'pin: a malformed list' 2 "" '--pinned-key wants sha256//BASE64' -- \
  "${trusted[@]}" --pinned-key "$server_pin;sha256//short" "$BV_TLS_NAME" "$tls_port"

# Stapled OCSP.
check 'OCSP: good, stapled' 0 "$status_page" 'revocation: good \(stapled\)' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$good_port"
check 'OCSP: good, stapled, --cert-status' 0 "$status_page" 'revocation: good \(stapled\)' -- \
  "${trusted[@]}" -v --cert-status "$BV_TLS_NAME" "$good_port"
check 'OCSP: revoked' 5 "" 'reason: .*says the certificate is revoked \(reason: keyCompromise\)' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$revoked_port"
also 'OCSP: revoked, -v says so' 'revocation: revoked'
check 'OCSP: revoked by another authority'"'"'s responder: not believed' 0 "$status_page" \
  'revocation: not checked: bad stapled response \(its signature does not verify\)' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$forged_port"
check 'OCSP: a forged response, --cert-status' 5 "" 'reason: the server.s revocation status is required' -- \
  "${trusted[@]}" --cert-status "$BV_TLS_NAME" "$forged_port"
check 'OCSP: nothing stapled' 0 "$status_page" 'revocation: not checked: nothing stapled' -- \
  "${trusted[@]}" -v "$BV_TLS_NAME" "$tls_port"
check 'OCSP: nothing stapled, --cert-status' 5 "" 'was not checked: nothing stapled' -- \
  "${trusted[@]}" --cert-status "$BV_TLS_NAME" "$tls_port"

# The service file takes the same keys, and each tunnel's worker offers its
# own certificate and no other: a tunnel without cert offers none, whatever
# another tunnel of the same file was given.
with_port=$(bv_free_port); without_port=$(bv_free_port)
cat >"$work/service.conf" <<CONF
ca-file = $work/ca.pem
resolve = $BV_TLS_NAME:127.0.0.1
[with]
listen = 127.0.0.1:$with_port
connect = $BV_TLS_NAME:$nginx_port
cert = $work/client.p12
cert-password-file = $work/p12-password
pinned-key = $server_pin
[without]
listen = 127.0.0.1:$without_port
connect = $BV_TLS_NAME:$nginx_port
CONF
check 'service --check: the tunnel with its certificate and pin' 0 \
  "\[with\] .*cert $work/client\.p12, cert-password-file $work/p12-password, pinned-key sha256//" "" -- \
  --config "$work/service.conf" --check
# A certificate that does not open stops the service before anything listens.
sed "s|$work/p12-password|$work/p12-wrong|" "$work/service.conf" >"$work/wrong-password.conf"
check 'service: a PKCS#12 password that does not open it: not started' 1 "" \
  'service=with: the client certificate cannot be used: .*does not open with the password' -- \
  --config "$work/wrong-password.conf"
"${client[@]}" --config "$work/service.conf" >"$work/service.out" 2>&1 &
BV_SERVER_PIDS+=($!)
fetch_through() {  # PORT: the answer of nginx through the tunnel listening there
  python3 - "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
s.sendall(b"GET / HTTP/1.0\r\nHost: test\r\n\r\n")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.decode(errors="replace"))
PY
}
for tunnel in "with client CN=client" "without 400 No required SSL certificate"; do
  read -r section expected <<<"$tunnel"
  port_variable=${section}_port
  bv_wait_port "${!port_variable}"
  answer=$(fetch_through "${!port_variable}")
  grep -q "$expected" <<<"$answer"
  verdict "service: the tunnel $section cert = gets '$expected' from nginx" $? \
    "$(grep -oE -m1 'client CN=[a-z]*|No required SSL certificate' <<<"$answer" || tail -n3 "$work/service.out")"
done

finish
