#!/usr/bin/env bash
# Builds brenvale and runs every test: the unit, end-to-end, host and install
# tests of the Release build, then the hardening stages (sanitizers, memcheck,
# the 32-bit build and the fuzz targets), then the Windows stage (brenvale.dll
# cross-built and tested under Wine, scripts/windows.sh, which also runs
# alone).  --quick skips the hardening and Windows stages.  The Release tests
# get a temporary folder of their own under $TMPDIR and must leave it empty:
# every test removes what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
log=build/release/ctest.log
# 0755: a daemon that drops to its own user reaches its folder inside.
tests_tmp=$(mktemp -d)
chmod 755 "$tests_tmp"
set +e
TMPDIR=$tests_tmp ctest --test-dir build/release --output-on-failure -j"$jobs" --timeout 600 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$summary")
left=$(find "$tests_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n')
rm -rf "$tests_tmp"
if [ -n "$left" ]; then
  echo "the tests left these in their temporary folder:"
  sed 's/^/    /' <<<"$left"
  total=$((total + 1)) failed=$((failed + 1))
  [ "$status" -ne 0 ] || status=1
fi
[ "$status" -eq 0 ] || { echo "tests: $((total - failed)) passed, $failed failed"; exit "$status"; }
if [ "$quick" -eq 0 ]; then
  bash scripts/hardening.sh
  windows_log=build/windows-stage.log
  set +e
  BRENVALE_SKIP_DEPS=1 bash scripts/windows.sh 2>&1 | tee "$windows_log"
  status=${PIPESTATUS[0]}
  set -e
  windows=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed$' "$windows_log" | tail -n 1)
  windows_passed=$(sed -E 's/^windows: ([0-9]+) passed.*/\1/' <<<"${windows:-windows: 0 passed}")
  windows_failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"${windows:-x 1 failed}")
  total=$((total + windows_passed + windows_failed))
  failed=$((failed + windows_failed))
  [ "$status" -eq 0 ] || { echo "tests: $((total - failed)) passed, $failed failed"; exit "$status"; }
fi
echo "tests: $((total - failed)) passed, $failed failed"
