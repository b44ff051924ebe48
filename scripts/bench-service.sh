#!/usr/bin/env bash
# brenvale-connect --config (one tunnel, workers = auto) against stunnel4 in
# client mode (client = yes, a thread per connection), between the same plain
# clients (bench/service_bench.py, 1, 4 and 8 processes at once) and the same
# TLS server (nginx, a worker per client process) on loopback; both verify
# the server's chain and name.  Every process started here is stopped by its
# id.
#
#   scripts/bench-service.sh [RUNS]      each figure the median of RUNS (5)
#   scripts/bench-service.sh --smoke     a few seconds: every figure once, small
set -euo pipefail
cd "$(dirname "$0")/.."
source host/demo/loopback_servers.sh
build=build/bench-release

# stop_ids FILE: stops the processes whose ids FILE holds and waits for them.
stop_ids() {
  [ -f "$1" ] || return 0
  local pid
  for pid in $(cat "$1"); do kill "$pid" 2>/dev/null || true; done
  for pid in $(cat "$1"); do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  done
  rm -f "$1"
}

# --services DIR NGINX_PORT: (re)starts the service and stunnel, prints their
# ports and process ids; the ids are kept in DIR/service-pids for the next call.
if [ "${1:-}" = --services ]; then
  dir=$2 server_port=$3
  stop_ids "$dir/service-pids"
  b_port=$(bv_free_port); s_port=$(bv_free_port)
  cat > "$dir/brenvale.conf" <<CONF
log = $dir/brenvale.log
workers = auto
drain-timeout = 5000
ca-file = $dir/ca.pem
resolve = $BV_TLS_NAME:127.0.0.1
max-connections = 5000

[bench]
direct = yes
listen = 127.0.0.1:$b_port
connect = $BV_TLS_NAME:$server_port
CONF
  "$build/host/connect/brenvale-connect" --config "$dir/brenvale.conf" \
    </dev/null >/dev/null 2>>"$dir/brenvale.stderr" &
  b_pid=$!
  cat > "$dir/stunnel-client.conf" <<CONF
foreground = yes
pid =
debug = 3
output = $dir/stunnel-client.log
[forward]
client = yes
accept = 127.0.0.1:$s_port
connect = 127.0.0.1:$server_port
CAfile = $dir/ca.pem
verifyChain = yes
checkHost = $BV_TLS_NAME
CONF
  stunnel4 "$dir/stunnel-client.conf" >/dev/null 2>&1 </dev/null &
  s_pid=$!
  echo "$b_pid $s_pid" > "$dir/service-pids"
  bv_wait_port "$b_port" >/dev/null; bv_wait_port "$s_port" >/dev/null
  echo "$b_port $b_pid $s_port $s_pid"
  exit 0
fi

runs=${1:-5}
bash scripts/install-deps.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target brenvale-connect >/dev/null

work=$(mktemp -d)
chmod 755 "$work"
stop_all() {
  stop_ids "$work/service-pids"
  bv_stop_servers
  rm -rf "$work"
}
trap stop_all EXIT
bv_make_pki "$work" >/dev/null 2>&1
head -c $((64 * 1024 * 1024)) /dev/zero > "$work/big"
head -c $((16 * 1024 * 1024)) /dev/zero > "$work/bulk"
head -c 64 /dev/zero > "$work/small"
chmod 644 "$work"/*
server_port=$(bv_free_port)
bv_start_bench_nginx "$work" "$server_port" 8
bv_wait_port "$server_port"

restart="bash $0 --services $work $server_port"
read -r b_port b_pid s_port s_pid < <($restart)
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "$(uname -sr); $(openssl version | cut -d' ' -f1-2); $(stunnel4 -version 2>&1 | grep -m1 '^stunnel' | cut -d' ' -f1-2)"
echo "command: scripts/bench-service.sh ${*:-}"
python3 bench/service_bench.py "$runs" "$b_port" "$b_pid" "$s_port" "$s_pid" "$restart" "$work/brenvale.log"
