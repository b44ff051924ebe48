#!/usr/bin/env bash
# The Windows stage: cross-builds brenvale.dll, its import library, the fake
# toolkit as VARNEX_B.dll, brenvale-connect.exe, the Windows tests and the
# release zip (cmake --preset windows-i686, into build/windows-i686), then
# runs them:
#   1. the checks of the binaries' export and import tables (objdump -p);
#   2. under Wine without a display: the unit tests, the shared-library
#      tests, the C host, the release zip's check (a host built from it alone,
#      tests/windows/package_check.sh), the prompt with no display to show it on, and
#      brenvale-connect.exe end to end over the SChannel toolkit against the
#      Linux servers (tests/windows/connect_e2e.sh);
#   3. under Wine on a private Xvfb: the unit tests' prompts through the real
#      dialog manager, and the credential dialog typed into with xdotool and
#      photographed (build/windows-i686/screenshots/*.png).
# The Wine prefix lives in the build tree (created once, with crash dialogs
# off and a caption for unmanaged windows).  Every wineserver and Xvfb this
# script starts is stopped at the end, also on failure.  Ends with the line
# "windows: N passed, N failed"; lists the tests that say "Wine differs here".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)
[ "${BRENVALE_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
build=$root/build/windows-i686

cmake --preset windows-i686 >/dev/null
cmake --build "$build" -j"$jobs"
# The release zip, which the package test unpacks and builds a host from.
cmake --build "$build" --target package >/dev/null

source scripts/wine_env.sh
bv_wine_environment "$build"
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# A fresh prefix once per build tree.
bv_wine_prefix

log=$build/windows-tests.log
: >"$log"
passed=0
failed=0
# Runs the tests of one label; the counts come from ctest's summary line.
run_group() {
  local label=$1 status=0
  ctest --test-dir "$build" -L "$label" -V --timeout 300 >>"$log" 2>&1 || status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  local total failures
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  failures=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - failures))
  failed=$((failed + failures))
  echo "windows $label: $summary"
  [ "$status" -eq 0 ] || grep -E 'FAILED|Failure|\*\*\*' "$log" | tail -n 40 || true
}

# A wineserver for one phase, its services and desktop started up front by a
# throwaway program: whatever Wine starts inherits the starting program's
# output, and ctest would wait for a test whose output stays open.
start_wine_session() {
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# brenvale-connect.exe end to end, in a folder as it ships (bv_connect_stage),
# against the Linux servers of the OpenSSL suite.
run_connect_e2e() {
  local stage=$build/connect-stage
  if ! bv_connect_stage "$build" "$stage"; then
    echo "windows connect e2e: skipped, this tree builds no SChannel VARNEX_B.dll"
    return
  fi
  local e2e_started
  e2e_started=$(date +%s)
  bash tests/windows/connect_e2e.sh schannel wine "$stage/brenvale-connect.exe" >>"$log" 2>&1 || true
  local summary
  summary=$(grep -E '^connect e2e schannel: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  local ok bad
  ok=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"${summary:-x: 0 passed}")
  bad=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"${summary:-x 1 failed}")
  passed=$((passed + ok))
  failed=$((failed + bad))
  echo "windows connect e2e: $ok passed, $bad failed in $(( $(date +%s) - e2e_started )) s"
  grep -E '^(ok  |FAIL) ' "$log" | tail -n $((ok + bad)) | sed 's/^/  /'
}

run_group binary

# Wine's desktop takes the display of the first process that starts the
# wineserver, so each phase has a wineserver of its own.
unset DISPLAY
start_wine_session
run_group headless
run_connect_e2e
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  sleep 0.05
done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"
start_wine_session
run_group display

# ctest -V puts "N: " before each line of a test's output.
grep -E '^[0-9]+: \[  PASSED  \] [0-9]+ tests?\.' "$log" | sed -E 's/^[0-9]+: /  gtest: /' || true
differences=$(grep -oE 'Wine differs here: [^:]+' "$log" | sort -u || true)
count=$(grep -c . <<<"$differences" || true)
echo "tests that say \"Wine differs here\": $count"
[ -z "$differences" ] || sed 's/^Wine differs here: /  /' <<<"$differences"
grep -oE 'dialog [a-z]+: screenshot .*' "$log" | sed 's/^/  /' || true
echo "windows stage: $(( $(date +%s) - started )) s; log $log"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
