# Throwaway servers on loopback for the demonstration and the client's tests:
# a certificate authority, a TLS server, relay gateways (stunnel in front of
# tinyproxy, with or without Basic authentication) and a plain web server.
# Source this file; every server started is recorded and stopped by
# bv_stop_servers (install it with: trap bv_stop_servers EXIT).
#
# Names the certificates carry; the client maps them to 127.0.0.1 with --resolve.
BV_TLS_NAME=tls.brenvale.test
BV_GATEWAY_NAME=gateway.brenvale.test
BV_SERVER_PIDS=()
# Limits that only prove a program is not hung are multiplied by this: the
# sanitizer stage runs several times slower and sets BRENVALE_TIME_SCALE.
BV_TIME_SCALE=${BRENVALE_TIME_SCALE:-1}

bv_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something accepts on 127.0.0.1:$1.  The bound (60 s) is
# generous: a loaded machine or a sanitizer build starts servers slowly.
bv_wait_port() {
  local port=$1 tries=0
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 600 ]; then
      echo "nothing listens on 127.0.0.1:$port after 60 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# bv_wait_own_port PID PORT: waits until process PID itself listens on
# 127.0.0.1:PORT.  A free port can be taken by another test between choosing
# and binding it; then something answers there, but not PID, which fails.
bv_wait_own_port() {
  local pid=$1 port=$2 tries=0
  until ss -ltnpH "sport = :$port" 2>/dev/null | grep -q "pid=$pid,"; do
    tries=$((tries + 1))
    if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 600 ]; then
      echo "process $pid does not listen on 127.0.0.1:$port" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Waits until the program listening on 127.0.0.1:$1 holds none of the
# connections it accepted (none established, half-closed by the peer or
# half-open), so that what it does about them is done; at most 60 s.
bv_wait_released() {
  local port tries=0
  port=$(printf '%04X' "$1")
  # /proc/net/tcp: local address in field 2, state in field 4 (01
  # established, 03 half-open, 08 closed by the peer, not yet by us).
  while awk -v port=":$port" 'substr($2, length($2) - 4) == port && $4 ~ /^(01|03|08)$/ { found = 1 }
                             END { exit !found }' /proc/net/tcp; do
    tries=$((tries + 1))
    if [ "$tries" -ge 600 ]; then
      echo "127.0.0.1:$1 still holds a connection after 60 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# bv_daemon_folder USER: a fresh folder under $TMPDIR for the state of a
# daemon that, started as root, drops to USER (squid): when this runs as root
# the folder is USER's, since USER may not reach a folder of root's (a clone
# in a private home); otherwise no drop happens and it stays this user's.
# Prints its path; the caller removes it.
bv_daemon_folder() {
  local user=$1 folder
  folder=$(mktemp -d "${TMPDIR:-/tmp}/brenvale-daemon-XXXXXX") || return 1
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user" "$folder"
    if ! setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups test -w "$folder"; then
      echo "$user cannot reach $folder; set TMPDIR to a folder it can reach" >&2
      rm -rf "$folder"
      return 1
    fi
  fi
  echo "$folder"
}

# bv_squid_user: the user squid drops to when started as root.
bv_squid_user() {
  if id proxy >/dev/null 2>&1; then echo proxy; else echo nobody; fi
}

# bv_squid_common_conf STATE: the lines every test squid has: its files in
# STATE, no cache, no pinger, a quick shutdown.
bv_squid_common_conf() {
  local state=$1
  cat <<CONF
pid_filename $state/squid.pid
cache_log $state/cache.log
coredump_dir $state
netdb_filename none
pinger_enable off
cache deny all
cache_mem 8 MB
shutdown_lifetime 1 seconds
visible_hostname brenvale-test
CONF
}

# bv_start_squid_digest STATE PKI SQUID HELPER TLS-PORT PLAIN-PORT [LOGFORMAT]:
# squid as a relay gateway with Digest authentication (user tester, password
# right-password) on TLS-PORT, with the gateway's certificate and key from
# PKI (bv_make_pki's folder) copied into STATE, a folder squid's user can
# reach (bv_daemon_folder), which also
# holds its configuration, pid file and logs (access.log, cache.log);
# LOGFORMAT, when given, is the access log's format.  Started in the
# foreground as a child, its id in BV_SERVER_PIDS; false when it does not
# listen.
bv_start_squid_digest() {
  local state=$1 pki=$2 squid=$3 helper=$4 tls_port=$5 plain_port=$6 format=${7:-} lines=""
  cp "$pki/$BV_GATEWAY_NAME.pem" "$state/squid-gateway.pem"
  cp "$pki/$BV_GATEWAY_NAME.key" "$state/squid-gateway.key"
  chmod 644 "$state/squid-gateway.pem" "$state/squid-gateway.key"
  [ "$(id -u)" -eq 0 ] && lines="cache_effective_user $(bv_squid_user)"
  if [ -n "$format" ]; then
    lines+=$'\n'"logformat given $format"
    lines+=$'\n'"access_log stdio:$state/access.log given"
  else
    lines+=$'\n'"access_log stdio:$state/access.log"
  fi
  printf 'tester:right-password\n' > "$state/digest-passwords"
  chmod 644 "$state/digest-passwords"
  cat > "$state/squid.conf" <<CONF
$lines
$(bv_squid_common_conf "$state")
http_port 127.0.0.1:$plain_port
https_port 127.0.0.1:$tls_port tls-cert=$state/squid-gateway.pem tls-key=$state/squid-gateway.key
auth_param digest program $helper $state/digest-passwords
auth_param digest realm brenvale-relay
auth_param digest children 2 startup=1 idle=1
acl authenticated proxy_auth REQUIRED
http_access allow authenticated
http_access deny all
CONF
  "$squid" -N -f "$state/squid.conf" >"$state/squid.out" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$tls_port" || { cat "$state/squid.out" "$state/cache.log" 2>/dev/null; return 1; }
}

# bv_start_squid_proxy STATE SQUID PORT AUTH [DENIED-PORT]: squid as an
# ordinary proxy (CONNECT in clear) on 127.0.0.1:PORT; AUTH is none, basic or
# digest (user tester, password right-password; the helpers beside squid).
# STATE (bv_daemon_folder) holds its configuration, access.log and a hosts
# file squid alone reads: only-squid.brenvale.test (a name no other resolver
# here knows), the TLS name and the gateway's are 127.0.0.1 there.  CONNECT
# to DENIED-PORT, when given, is refused with 403.  Its id in BV_SERVER_PIDS; false when it does not listen.
bv_start_squid_proxy() {
  local state=$1 squid=$2 port=$3 auth=$4 denied=${5:-} lines="" helpers
  helpers=$(dirname "$(command -v "$squid")")/../lib/squid
  [ -d "$helpers" ] || helpers=/usr/lib/squid
  [ "$(id -u)" -eq 0 ] && lines="cache_effective_user $(bv_squid_user)"
  printf '127.0.0.1 only-squid.brenvale.test %s %s\n' "$BV_TLS_NAME" "$BV_GATEWAY_NAME" > "$state/hosts"
  printf 'tester:right-password\n' > "$state/digest-passwords"
  printf 'tester:%s\n' "$(openssl passwd -apr1 right-password)" > "$state/basic-passwords"
  chmod 644 "$state/hosts" "$state/digest-passwords" "$state/basic-passwords"
  [ -n "$denied" ] && lines+=$'\n'"acl denied_port port $denied"$'\n'"http_access deny denied_port"
  case $auth in
    basic) lines+=$'\n'"auth_param basic program $helpers/basic_ncsa_auth $state/basic-passwords"
           lines+=$'\n'"auth_param basic realm brenvale-proxy" ;;
    digest) lines+=$'\n'"auth_param digest program $helpers/digest_file_auth $state/digest-passwords"
            lines+=$'\n'"auth_param digest realm brenvale-proxy" ;;
  esac
  # A helper runs from the start: on a loaded machine the first request
  # then never waits for one to be started (squid answered it 500 once).
  case $auth in
    basic | digest) lines+=$'\n'"auth_param $auth children 4 startup=1 idle=1" ;;
  esac
  if [ "$auth" = none ]; then
    lines+=$'\n'"http_access allow all"
  else
    lines+=$'\n'"acl authenticated proxy_auth REQUIRED"$'\n'"http_access allow authenticated"
    lines+=$'\n'"http_access deny all"
  fi
  cat > "$state/squid.conf" <<CONF
$lines
$(bv_squid_common_conf "$state")
access_log stdio:$state/access.log
hosts_file $state/hosts
dns_nameservers 127.0.0.1
dns_timeout 2 seconds
http_port 127.0.0.1:$port
CONF
  "$squid" -N -f "$state/squid.conf" >"$state/squid.out" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$port" || { cat "$state/squid.out" "$state/cache.log" 2>/dev/null; return 1; }
}

# bv_start_socks PORT HOSTS [USER PASSWORD]: microsocks on 127.0.0.1:PORT,
# with user and password authentication when they are given.  It resolves
# names with the system resolver; with HOSTS (a file, or empty for none) it
# runs in a mount namespace of its own where /etc/hosts is that file, so it
# knows names nothing else here does (bv_private_hosts_work says whether
# this machine allows it).  Its id in BV_SERVER_PIDS.
bv_start_socks() {
  local port=$1 hosts=$2 user=${3:-} password=${4:-} command
  command=(microsocks -i 127.0.0.1 -p "$port")
  [ -n "$user" ] && command+=(-u "$user" -P "$password")
  if [ -n "$hosts" ]; then
    # unshare and sh exec in turn: the id is microsocks' own.
    unshare -rm sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "${command[@]}" \
      >/dev/null 2>&1 &
  else
    "${command[@]}" >/dev/null 2>&1 &
  fi
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$port"
}

# bv_private_hosts_work: true when a process may be given a hosts file of
# its own (a user and mount namespace, bv_start_socks).
bv_private_hosts_work() {
  local file
  file=$(mktemp "${TMPDIR:-/tmp}/brenvale-hosts-XXXXXX") || return 1
  printf '127.0.0.1 private-hosts.brenvale.test\n' > "$file"
  unshare -rm sh -c 'mount --bind "$0" /etc/hosts && getent hosts private-hosts.brenvale.test' \
    "$file" >/dev/null 2>&1
  local works=$?
  rm -f "$file"
  return $works
}

# bv_start_bench_nginx DIR PORT WORKERS [PIN...]: nginx serving DIR's files
# over TLS 1.3 on PORT with DIR's server certificate (bv_make_pki's), with
# WORKERS worker processes and long keep-alive, for the benchmarks; PIN, when
# given, is the command it runs under (taskset -c N).  Its id in
# BV_SERVER_PIDS.  Each worker has a listening socket of its own
# (reuseport): on one shared socket nginx's workers woke first in turn took
# most connections (5 or 6 of 8 on one worker), and that worker, not the
# side measured, set the pace.
bv_start_bench_nginx() {
  local dir=$1 port=$2 workers=$3
  shift 3
  cat > "$dir/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 300;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port ssl reuseport;
    ssl_certificate $dir/$BV_TLS_NAME.pem;
    ssl_certificate_key $dir/$BV_TLS_NAME.key;
    ssl_protocols TLSv1.3;
    root $dir;
  }
}
CONF
  "$@" nginx -c "$dir/nginx.conf" -p "$dir" 2>"$dir/nginx.out" &
  BV_SERVER_PIDS+=($!)
}

bv_stop_servers() {
  local pid
  for pid in "${BV_SERVER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${BV_SERVER_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  BV_SERVER_PIDS=()
}

# bv_full_size_signature CERT: true when both values of the certificate's
# ECDSA signature have their full 32 bytes.  Wine's chain engine rejects a
# signature with a shorter r or s (about one certificate in 128).
BV_DEMO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bv_full_size_signature() {
  python3 "$BV_DEMO_DIR/full_ecdsa_signature.py" "$1"
}

# A CA signing certificates for the two names (P-256 keys, valid two days)
# and an expired one for the TLS name, and a second CA that signs nothing the
# servers show.  Made again until every signature has full-size values, so
# that the same certificates serve the Windows build under Wine.
bv_make_pki() {
  local dir=$1 try cert short
  for try in 1 2 3 4 5 6 7 8 9 10; do
    bv_make_pki_once "$dir"
    short=0
    for cert in "$dir/ca.pem" "$dir/other-ca.pem" "$dir/$BV_TLS_NAME.pem" "$dir/$BV_GATEWAY_NAME.pem"; do
      bv_full_size_signature "$cert" || short=1
    done
    [ "$short" -eq 1 ] || return 0
  done
  echo "no certificates with full-size signatures after $try tries" >&2
  return 1
}

bv_make_pki_once() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/CN=brenvale throwaway CA" -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/CN=brenvale other CA" -keyout other-ca.key -out other-ca.pem 2>/dev/null
    local name
    for name in "$BV_TLS_NAME" "$BV_GATEWAY_NAME"; do
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$name" \
        -keyout "$name.key" -out "$name.csr" 2>/dev/null
      printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name" > "$name.ext"
      openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    done
    # The TLS name's key again, in a certificate that expired in 2020.
    printf '01\n' > expired.serial
    : > expired.index
    cat > expired-ca.cnf <<CNF
[ca]
default_ca = throwaway
[throwaway]
database = expired.index
new_certs_dir = .
serial = expired.serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF
    openssl ca -batch -notext -config expired-ca.cnf -cert ca.pem -keyfile ca.key \
      -in "$BV_TLS_NAME.csr" -extfile "$BV_TLS_NAME.ext" -startdate 20200101000000Z \
      -enddate 20200102000000Z -out "$BV_TLS_NAME-expired.pem" 2>/dev/null
  )
}

# openssl s_server answering every request with its status page.
bv_start_tls_server() {
  local dir=$1 port=$2
  openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$dir/$BV_TLS_NAME.pem" \
    -key "$dir/$BV_TLS_NAME.key" -www </dev/null >"$dir/s_server.log" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$port"
}

# A plain web server on loopback serving $dir/www.
bv_start_destination() {
  local dir=$1 port=$2
  mkdir -p "$dir/www"
  printf '<html><body><p>brenvale demo page</p></body></html>\n' > "$dir/www/index.html"
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir/www" \
    >"$dir/http-$port.log" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$port"
}

# A relay gateway: stunnel on $3 (TLS, the gateway certificate) in front of
# tinyproxy on $4.  With a user and password, tinyproxy wants Basic
# authentication.  With a CA file as $7, stunnel wants a client certificate
# that authority issued.
bv_start_gateway() {
  local dir=$1 label=$2 tls_port=$3 proxy_port=$4 user=${5:-} password=${6:-} client_ca=${7:-}
  local conf="$dir/tinyproxy-$label.conf"
  {
    echo "Port $proxy_port"
    echo "Listen 127.0.0.1"
    echo "Timeout 30"
    echo "MaxClients 20"
    echo "LogLevel Info"
    echo "DisableViaHeader Yes"
    if [ "$(id -u)" -eq 0 ]; then echo "User nobody"; echo "Group nogroup"; fi
    if [ -n "$user" ]; then echo "BasicAuth $user $password"; fi
  } > "$conf"
  # In the foreground tinyproxy logs to its output: a file this shell opens,
  # which the user tinyproxy drops to (as root) need not reach.
  tinyproxy -d -c "$conf" >"$dir/tinyproxy-$label.log" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$proxy_port"

  cat > "$dir/stunnel-$label.conf" <<STUNNEL
foreground = yes
pid =
debug = 4
output = $dir/stunnel-$label.log
[gateway]
accept = 127.0.0.1:$tls_port
connect = 127.0.0.1:$proxy_port
cert = $dir/$BV_GATEWAY_NAME.pem
key = $dir/$BV_GATEWAY_NAME.key
STUNNEL
  if [ -n "$client_ca" ]; then
    printf 'CAfile = %s\nverifyChain = yes\nrequireCert = yes\n' "$client_ca" >>"$dir/stunnel-$label.conf"
  fi
  stunnel "$dir/stunnel-$label.conf" >"$dir/stunnel-$label.out" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$tls_port"
}

# A server that accepts connections and never says a word, for 60 seconds
# (scaled) at most: a handshake with it must give up by itself.
bv_start_silent_server() {
  local port=$1
  python3 - "$port" "$((60 * BV_TIME_SCALE))" <<'PY' >/dev/null 2>&1 &
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
server.settimeout(1)
held = []
deadline = time.time() + int(sys.argv[2])
while time.time() < deadline:
    try:
        held.append(server.accept()[0])
    except socket.timeout:
        pass
PY
  BV_SERVER_PIDS+=($!)
  bv_wait_own_port "$!" "$port"
}
