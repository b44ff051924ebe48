#!/usr/bin/env bash
# Proves the library holds under faults and bad input:
#   1. an AddressSanitizer + UndefinedBehaviorSanitizer build runs every test
#      but the install and benchmark ones;
#   2. the Release build's unit tests run under valgrind memcheck;
#   3. the 32-bit x86 build compiles its layout checks and runs its tests;
#   4. every libFuzzer target runs for a bounded time (FUZZ_SECONDS, 30),
#      from the seeds in the tree and a fixed seed (FUZZ_SEED, 1) so a run
#      explores the same inputs on every machine, a slower one fewer of them;
#      FUZZ_SEED=0 picks a random seed to explore further.
# Arguments name the stages to run (asan valgrind m32 fuzz); none runs all.
# Any sanitizer report, memcheck error or leak, failing test, crash, leak or
# time-out found by a fuzz target fails the script.  Run from anywhere.
# The instrumented stages run several times slower than the Release build:
# they set BRENVALE_TIME_SCALE (TIME_SCALE, 4), which the tests' limits that
# only prove nothing hangs are multiplied by.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-30}
fuzz_seed=${FUZZ_SEED:-1}
time_scale=${TIME_SCALE:-4}

stage() { printf '\n== %s\n' "$*"; }
fail() { printf 'hardening: %s\n' "$*" >&2; exit 1; }

stages=${*:-asan valgrind m32 fuzz}
wanted() { [[ " $stages " == *" $1 "* ]]; }

bash scripts/install-deps.sh

if wanted asan; then
stage "AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan)"
# The whole stack: library, OpenSSL toolkit and host layer, so the end-to-end
# and hostile-peer suites run instrumented too.  The install tests build an
# uninstrumented program against these libraries and the benchmark smoke run
# only measures, so both are left to the Release build.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DBRENVALE_SANITIZE=ON -DBRENVALE_OPENSSL=ON >/dev/null
cmake --build build/asan -j"$jobs"
BRENVALE_TIME_SCALE=$time_scale \
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=23 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 600 -LE 'bench|install' \
  || fail "the sanitizer build failed a test or reported an error"

fi

if wanted valgrind; then
stage "valgrind memcheck of the Release build's unit tests (build/release)"
# scripts/test.sh has normally built it already; then this is quick.
[ -f build/release/CMakeCache.txt ] || cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
# Blocks the library keeps for its lifetime (the toolkit table, the registry)
# are still reachable through its state, which is not an error; only definite
# and indirect leaks are.
# Both run over the fake toolkit, which starts only when a test allows it.
for binary in build/release/tests/brenvale_unit_tests build/release/tests/brenvale_shared_tests; do
  [ -x "$binary" ] || continue
  BRENVALE_ALLOW_FAKE_TOOLKIT=1 BRENVALE_TIME_SCALE=$time_scale valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
           --track-origins=yes -q "$binary" --gtest_brief=1 \
    || fail "memcheck reported an error or a leak in $binary"
done

fi

if wanted m32; then
stage "32-bit x86 build (build/m32)"
cmake -S . -B build/m32 -DCMAKE_BUILD_TYPE=Debug -DBRENVALE_M32=ON -DBRENVALE_OPENSSL=OFF >/dev/null
cmake --build build/m32 -j"$jobs"
# The layout checks hold only if they were compiled for i386 itself.
abi_object=$(find build/m32/src -name 'abi_checks.cpp.o' | head -n 1)
[ -n "$abi_object" ] || fail "the layout checks were not compiled in the 32-bit build"
file "$abi_object" | grep -q 'ELF 32-bit.*Intel 80386' || fail "$abi_object is not an i386 object"
file build/m32/tests/brenvale_unit_tests | grep -q 'ELF 32-bit' || fail "the 32-bit unit tests are not 32-bit"
ctest --test-dir build/m32 --output-on-failure -j"$jobs" --timeout 600 \
  || fail "the 32-bit build failed a test"

fi

if wanted fuzz; then
stage "fuzz targets, ${fuzz_seconds} s each (build-fuzz)"
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$jobs"
mkdir -p build-fuzz/artifacts
failed=()
for target in build-fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  # New inputs go to the build's copy; the seeds in the tree stay as they are.
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "-- $name"
  if ! "$target" -seed="$fuzz_seed" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
         -print_final_stats=1 -artifact_prefix="$root/build-fuzz/artifacts/$name-" \
         "$work" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1; then
    tail -n 40 "build-fuzz/$name.log"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$name.log" || true
  fi
done
[ ${#failed[@]} -eq 0 ] || fail "fuzz targets failed: ${failed[*]} (inputs in build-fuzz/artifacts)"

fi

stage "hardening passed: $stages"
