#!/usr/bin/env bash
# brenvale-connect --listen against stunnel4 in client mode (client = yes),
# between the same plain client (bench/forwarder_bench.py) and the same TLS
# server (nginx) on loopback; both forwarders verify the server's chain and
# name.  The figures (bench/forwarder_bench.py) include the round trip of
# one connection beside 1000 idle ones, so the forwarders and nginx are set
# up for a few thousand connections.  Every process started here is stopped
# by its id.
#
#   scripts/bench-forwarder.sh [RUNS] [--cpus A,B,C]
#     each figure the median of RUNS (5); --cpus pins the plain client to
#     processor A, whichever forwarder is measured to B and nginx to C, so
#     both forwarders run where the other does and the scheduler's choices
#     weigh on neither.  Without it nothing is pinned, unless
#     BV_FORWARDER_CPU=B is set, which pins the forwarders alone to B.
set -euo pipefail
cd "$(dirname "$0")/.."
source host/demo/loopback_servers.sh

# --forwarders DIR NGINX_PORT: (re)starts both forwarders, prints their ports
# and process ids; the ids are kept in DIR/forwarder-pids for the next call.
if [ "${1:-}" = --forwarders ]; then
  dir=$2 server_port=$3
  if [ -f "$dir/forwarder-pids" ]; then
    for pid in $(cat "$dir/forwarder-pids"); do kill "$pid" 2>/dev/null || true; done
    for pid in $(cat "$dir/forwarder-pids"); do
      while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    done
  fi
  b_port=$(bv_free_port); s_port=$(bv_free_port)
  pin=()
  [ -n "${BV_FORWARDER_CPU:-}" ] && pin=(taskset -c "$BV_FORWARDER_CPU")
  "${pin[@]}" build/bench-release/host/connect/brenvale-connect --listen "$b_port" --max-connections 5000 \
    --ca-file "$dir/ca.pem" --resolve "$BV_TLS_NAME:127.0.0.1" "$BV_TLS_NAME" "$server_port" \
    </dev/null >/dev/null 2>"$dir/brenvale.log" &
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
  "${pin[@]}" stunnel4 "$dir/stunnel-client.conf" >/dev/null 2>&1 </dev/null &
  s_pid=$!
  echo "$b_pid $s_pid" > "$dir/forwarder-pids"
  bv_wait_port "$b_port" >/dev/null; bv_wait_port "$s_port" >/dev/null
  echo "$b_port $b_pid $s_port $s_pid"
  exit 0
fi

runs=${1:-5}
client_pin=() server_pin=()
if [ "${2:-}" = --cpus ]; then
  IFS=, read -r client_cpu forwarder_cpu server_cpu <<<"$3"
  client_pin=(taskset -c "$client_cpu") server_pin=(taskset -c "$server_cpu")
  export BV_FORWARDER_CPU=$forwarder_cpu
fi
bash scripts/install-deps.sh >/dev/null
build=build/bench-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target brenvale-connect >/dev/null

work=$(mktemp -d)
chmod 755 "$work"
stop_all() {
  bv_stop_servers
  [ -f "$work/forwarder-pids" ] && for pid in $(cat "$work/forwarder-pids"); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
bv_make_pki "$work" >/dev/null 2>&1
head -c $((64 * 1024 * 1024)) /dev/zero > "$work/big"
head -c 64 /dev/zero > "$work/small"
head -c $((16 * 1024 * 1024)) /dev/zero > "$work/bulk"
chmod 644 "$work"/*
server_port=$(bv_free_port)
bv_start_bench_nginx "$work" "$server_port" 1 "${server_pin[@]}"
bv_wait_port "$server_port"

read -r b_port b_pid s_port s_pid < <(bash "$0" --forwarders "$work" "$server_port")
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "$(uname -sr); $(openssl version | cut -d' ' -f1-2); $(stunnel4 -version 2>&1 | grep -m1 '^stunnel' | cut -d' ' -f1-2)"
echo "command: scripts/bench-forwarder.sh ${*:-}"
"${client_pin[@]}" python3 bench/forwarder_bench.py "$runs" "$b_port" "$b_pid" "$s_port" "$s_pid" \
  "bash $0 --forwarders $work $server_port"
