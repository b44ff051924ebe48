#!/usr/bin/env bash
# The SChannel toolkit under Wine against servers on 127.0.0.1: a fresh
# throwaway PKI (an ECDSA root, a localhost server certificate it signs, an
# unrelated root), then one openssl s_server (or the relay gateway) per
# case, stopped by its PID.  Cases: data both ways and both close alerts, the
# page and its TLS version, untrusted chain (58), the system store without
# our root (58), wrong name (59), a certificate with only a common name, a
# wildcard for one label and not for two, a chain through an intermediate,
# a common name alone beneath an intermediate's name constraints it breaks
# (58), an intermediate for clients only (58), a TLS 1.3-only server, TLS
# 1.3 asked alone, a relay gateway with Basic and with Digest credentials.
# Arguments: the schannel_check program, VARNEX_B.dll, a work folder.
set -euo pipefail
check=$(realpath "$1")
dll=$(realpath "$2")
work=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"

openssl_quiet() { openssl "$@" >/dev/null 2>&1; }
# Wine's chain engine finds an ECDSA signature with a short r or s invalid
# (one certificate in about 128): each certificate is made again until its
# signature has full-size values, so the cases test the toolkit, not that.
source "$here/../../../host/demo/loopback_servers.sh"
full_size() { bv_full_size_signature "$1"; }
root() {
  for _ in $(seq 1 20); do
    openssl_quiet req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
      -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    full_size "$1.pem" && return 0
  done
  return 1
}
root root "SChannel check root"
root other "Unrelated root"
# intermediate NAME SUBJECT-CN [EXTENSION-LINE]: a CA the root signs.
intermediate() {
  openssl_quiet req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
    -out "$1.csr" -subj "/CN=$2"
  { printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n'
    [ -z "${3:-}" ] || echo "$3"; } >"$1.ext"
  for _ in $(seq 1 20); do
    openssl_quiet x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1.pem"
    full_size "$1.pem" && return 0
  done
  return 1
}
intermediate plain-ca "SChannel check intermediate"
intermediate constrained-ca "SChannel check constrained intermediate" \
  'nameConstraints=critical,permitted;DNS:allowed.test'
intermediate clients-ca "SChannel check client intermediate" 'extendedKeyUsage=clientAuth'

# leaf NAME SUBJECT-CN [SUBJECT-ALTERNATIVE-NAMES]: a server certificate the
# root signs, or the intermediate named by $issuer.
leaf() {
  openssl_quiet req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
    -out "$1.csr" -subj "/CN=$2"
  { [ -z "${3:-}" ] || echo "subjectAltName=$3"
    printf 'extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n'; } >"$1.ext"
  for _ in $(seq 1 20); do
    openssl_quiet x509 -req -in "$1.csr" -CA "${issuer:-root}.pem" -CAkey "${issuer:-root}.key" \
      -CAcreateserial -days 30 -extfile "$1.ext" -out "$1.pem"
    full_size "$1.pem" && return 0
  done
  return 1
}
leaf server localhost DNS:localhost,IP:127.0.0.1
leaf common-name localhost                     # no alternative names: the common name counts
leaf wildcard nothing.example DNS:*.check.test
issuer=plain-ca leaf via-intermediate localhost DNS:localhost
issuer=constrained-ca leaf constrained-common-name localhost   # outside allowed.test
issuer=clients-ca leaf clients-only-intermediate localhost DNS:localhost

ca=$(winepath -w "$work/root.pem")
other=$(winepath -w "$work/other.pem")
dll_path=$(winepath -w "$dll")
passed=0
failed=0
server_pid=""

stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
crl_pid=""
trap 'stop_server; [ -z "$crl_pid" ] || kill "$crl_pid" 2>/dev/null || true' EXIT

# Starts s_server with the options on a free port (a few tries: other suites
# take ports too); sets port and server_pid.
start_server() {
  local log=$1
  shift
  for _ in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    openssl s_server -accept "127.0.0.1:$port" -naccept "${accepts:-1}" -cert "$cert.pem" -key "$cert.key" \
      -msg "$@" >"$log" 2>&1 </dev/null &
    server_pid=$!
    for _ in $(seq 1 100); do
      grep -q ACCEPT "$log" 2>/dev/null && return 0
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.02
    done
    stop_server
  done
  echo "could not start s_server"
  return 1
}

verdict() {
  local name=$1 status=$2
  if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

# run_case NAME CA SERVER-OPTIONS... [-- CASE-ARGUMENTS...]
run_case() {
  local name=$1 trust=$2 server=() arguments=("$other")
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do server+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; arguments=("$@"); }
  set -- "${server[@]}"
  cert=server
  local chain=()
  case $name in
    common-name) cert=common-name ;;
    wildcard*) cert=wildcard ;;
    via-intermediate) cert=$name; chain=(-cert_chain plain-ca.pem) ;;
    constrained-common-name) cert=$name; chain=(-cert_chain constrained-ca.pem) ;;
    clients-only-intermediate) cert=$name; chain=(-cert_chain clients-ca.pem) ;;
  esac
  start_server "$name.server.log" "${chain[@]}" "$@"
  local status=0
  wine "$check" "$dll_path" "$name" "$port" "$trust" "${arguments[@]}" || status=$?
  stop_server
  if [ "$name" = data ] && ! grep -q 'close_notify' "$name.server.log"; then
    echo "data: the server logged no close alert from the client"
    status=1
  fi
  if [ "$name" = client-certificate ] && ! grep -q 'fatal unknown_ca' "$name.server.log"; then
    echo "client-certificate: the server did not refuse the other authority's certificate itself"
    status=1
  fi
  verdict "$name" "$status"
}

run_case data "$ca" -rev -tls1_2
run_case page "$ca" -www
run_case untrusted "$other" -www
run_case system-store "$ca" -www
run_case wrong-name "$ca" -www
run_case common-name "$ca" -www
run_case wildcard "$ca" -www
run_case wildcard-two-labels "$ca" -www
run_case via-intermediate "$ca" -www
run_case constrained-common-name "$ca" -www
run_case clients-only-intermediate "$ca" -www
run_case tls13-server "$ca" -www -tls1_3
run_case tls13-only "$ca" -www -tls1_2

# What the peer facts say; a second connection that resumes the first.
run_case facts "$ca" -www
accepts=2 run_case resume "$ca" -www

# Pins: the base64 SHA-256 of the server's SubjectPublicKeyInfo.
pin="sha256//$(openssl x509 -in server.pem -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)"
accepts=5 run_case pins "$ca" -www -- "$pin"

# Client certificates for s_server -Verify 1, which trusts clients-root
# alone: the right one (as a PFX file, and imported into the user's store
# and chosen by its thumbprint), one from another authority.  The PFX
# files use the 3DES and SHA-1 protection every Windows opens; the key is
# RSA, the only kind Wine's PFX import and its SChannel take.  Wine keeps
# every imported PFX key of a prefix in one default key container, the
# first one imported, so both certificates share one key here and the
# import helper empties that container first.  The server names no authority
# (-no_ca_names), so the certificate from another authority is sent (Wine's
# GnuTLS sends none an authority list leaves out) and the server itself
# refuses it (-verify_return_error: unknown_ca).
root clients-root "SChannel check client root"
openssl_quiet genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client.key
client_certificate() {
  openssl_quiet req -new -key client.key -out "$1.csr" -subj "/CN=$1"
  printf 'extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n' >"$1.ext"
  for _ in $(seq 1 20); do
    openssl_quiet x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1.pem"
    full_size "$1.pem" && break
  done
  openssl_quiet pkcs12 -export -in "$1.pem" -inkey client.key -out "$1.pfx" -passout pass:pfx-pass \
    -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
}
client_certificate client clients-root
client_certificate stranger other
wine "$check" "$dll_path" import-pfx "$(winepath -w "$work/client.pfx")" pfx-pass ||
  echo "FAILED: importing the client certificate into the user's store"
thumbprint=$(openssl x509 -in client.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
run_case optional-client-certificate "$ca" -www -verify 1
accepts=8 run_case client-certificate "$ca" -www -Verify 1 -CAfile clients-root.pem -no_ca_names -verify_return_error -- \
  "$(winepath -w "$work/client.pfx")" "$(winepath -w "$work/stranger.pfx")" "$thumbprint" \
  "$(winepath -w "$work/client.pem")"

# Revocation as the system fetches it: server certificates whose CRL
# distribution point is a local HTTP server (one good, one the list
# revokes) or a port nothing listens on; best effort, and required.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
crl_port=$(free_port)
unheard_port=$(free_port)
mkdir -p crl
printf '1000\n' >crl.serial
: >crl.index
cat >crl.cnf <<CNF
[ca]
default_ca = check
[check]
database = crl.index
crlnumber = crl.serial
default_md = sha256
default_crl_days = 2
CNF
crl_leaf() {
  leaf "$1" localhost DNS:localhost
  printf 'crlDistributionPoints=URI:http://127.0.0.1:%s/root.crl\n' "$2" >>"$1.ext"
  for _ in $(seq 1 20); do
    openssl_quiet x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1.pem"
    full_size "$1.pem" && return 0
  done
}
crl_leaf revocable "$crl_port"
crl_leaf revoked "$crl_port"
crl_leaf unreachable "$unheard_port"
openssl_quiet ca -config crl.cnf -cert root.pem -keyfile root.key -revoke revoked.pem
for _ in $(seq 1 20); do
  openssl_quiet ca -config crl.cnf -cert root.pem -keyfile root.key -gencrl -out crl/root.pem
  full_size crl/root.pem && break
done
openssl crl -in crl/root.pem -outform der -out crl/root.crl
python3 -m http.server --bind 127.0.0.1 --directory crl "$crl_port" >crl-server.log 2>&1 &
crl_pid=$!
for _ in $(seq 1 200); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $crl_port), 1)" 2>/dev/null && break
  sleep 0.02
done
# revocation_case CERTIFICATE DEMAND STATUS FINDING
revocation_case() {
  start_server "revocation-$1-$2.server.log" -www
  local status=0
  wine "$check" "$dll_path" revocation "$port" "$ca" "$2" "$3" "$4" || status=$?
  stop_server
  verdict "revocation $1 $2" "$status"
}
for row in "revocable best-effort 0 good" "revoked best-effort 73 revoked" \
           "unreachable best-effort 0 not checked: offline" \
           "unreachable required 74 not checked: offline" "revocable required 0 good"; do
  read -r name demand want finding <<<"$row"
  cert=$name revocation_case "$name" "$demand" "$want" "$finding"
done
kill "$crl_pid" 2>/dev/null || true
wait "$crl_pid" 2>/dev/null || true
crl_pid=""
grep -c 'GET /root.crl' crl-server.log | sed 's/^/  the CRL server was asked /; s/$/ times/'

# The relay gateway: credentials through the prompt (Basic, then Digest
# with the platform's SHA-256), early bytes.
for scheme in basic digest; do
  rm -f gateway.port
  python3 "$here/relay_gateway.py" server.pem server.key gateway.port "$scheme" >gateway.log 2>&1 &
  server_pid=$!
  for _ in $(seq 1 200); do [ -s gateway.port ] && break; sleep 0.02; done
  status=0
  wine "$check" "$dll_path" relay "$(cat gateway.port)" "$ca" || status=1
  if [ "$status" -ne 0 ]; then stop_server; fi
  wait "$server_pid" 2>/dev/null || status=1
  server_pid=""
  sed "s/^/  $scheme gateway: /" gateway.log
  verdict "relay $scheme" "$status"
done

echo "schannel toolkit: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
