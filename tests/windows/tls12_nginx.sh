# Sourced by the Windows build's end-to-end tests (after loopback_servers.sh):
# start_tls12_nginx DIR PORT serves DIR/www over TLS 1.2 (all that SChannel
# under Wine speaks) with DIR's certificate for the TLS name, closing each
# connection after its answer: the SChannel toolkit has no half-close, so
# the server's close is what ends a forwarded connection.  Recorded in
# BV_SERVER_PIDS, stopped by bv_stop_servers.
start_tls12_nginx() {
  local dir=$1 port=$2 user_line=""
  # nginx's workers run as nobody when we are root: they must reach the files.
  [ "$(id -u)" -ne 0 ] || user_line="user root;"
  cat > "$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $dir/$BV_TLS_NAME.pem;
    ssl_certificate_key $dir/$BV_TLS_NAME.key;
    ssl_protocols TLSv1.2;
    root $dir/www;
  }
}
CONF
  nginx -c "$dir/nginx.conf" -p "$dir" >"$dir/nginx.out" 2>&1 &
  BV_SERVER_PIDS+=($!)
  bv_wait_port "$port"
}
