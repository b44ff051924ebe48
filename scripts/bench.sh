#!/usr/bin/env bash
# Builds brenvale in Release and runs its benchmarks against OpenSSL used
# directly, printing both columns and the ratio brenvale / OpenSSL.
#
#   scripts/bench.sh                 the full run (256 MiB per bulk figure)
#   scripts/bench.sh --smoke         a quick run of a few MiB
#   scripts/bench.sh --only memory   any option of brenvale_bench (--help)
#
# Unless --cpus is given, the clients and the server are pinned to the last two
# processors, which keeps the scheduler's moves out of the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
build=build/bench-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target brenvale_bench >/dev/null
args=("$@")
if [[ " $* " != *" --cpus "* ]] && [ "$(nproc)" -ge 4 ]; then
  args+=(--cpus "$(($(nproc) - 2)),$(($(nproc) - 1))")
fi
echo "command: scripts/bench.sh $*  (brenvale_bench ${args[*]})"
"$build/bench/brenvale_bench" "${args[@]}"
