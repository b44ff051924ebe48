#!/usr/bin/env bash
# Builds brenvale and runs every test: the unit, end-to-end, host and install
# tests of the Release build, then the hardening stages (sanitizers, memcheck,
# the 32-bit build and the fuzz targets).  --quick skips the hardening stages.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
log=build/release/ctest.log
set +e
ctest --test-dir build/release --output-on-failure -j"$jobs" --timeout 600 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$summary")
[ "$status" -eq 0 ] || { echo "tests: $((total - failed)) passed, $failed failed"; exit "$status"; }
if [ "$quick" -eq 0 ]; then
  bash scripts/hardening.sh
fi
echo "tests: $((total - failed)) passed, $failed failed"
