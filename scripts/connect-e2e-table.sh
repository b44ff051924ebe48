#!/usr/bin/env bash
# The end-to-end cases every build of brenvale-connect runs
# (tests/shared/connect_cases.sh, through tests/windows/connect_e2e.sh) side
# by side: the Linux client over the OpenSSL toolkit and brenvale-connect.exe
# over the SChannel toolkit under Wine, one row a case, each cell what that
# run saw.  The Linux client's own cases are in tests/host/connect_test.sh.
# Builds what is missing (build/release, build/windows-i686); prints a
# Markdown table.  Exits 1 when a case failed in either run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs" --target brenvale-connect >/dev/null
cmake --preset windows-i686 >/dev/null
cmake --build build/windows-i686 -j"$jobs" >/dev/null

source scripts/wine_env.sh
build=$root/build/windows-i686
bv_wine_environment "$build"
unset DISPLAY
work=$(mktemp -d)
wine_started=0
cleanup() {
  [ "$wine_started" -eq 0 ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
bv_connect_stage "$build" "$work/stage" || { echo "this tree builds no SChannel VARNEX_B.dll" >&2; exit 1; }
bv_wine_prefix
if wineserver -p 2>/dev/null; then wine_started=1; fi

status=0
bash tests/windows/connect_e2e.sh openssl build/release/host/connect/brenvale-connect \
  >"$work/openssl.txt" 2>&1 || status=1
bash tests/windows/connect_e2e.sh schannel wine "$work/stage/brenvale-connect.exe" \
  >"$work/schannel.txt" 2>&1 || status=1
python3 - "$work/openssl.txt" "$work/schannel.txt" <<'PY'
import re, sys

def cases(path):
    rows = {}
    for line in open(path, errors="replace"):
        m = re.match(r"^(ok  |FAIL) (.*)$", line.rstrip("\n"))
        if not m:
            continue
        # Case names hold ": " too: a check's report starts "exit N", a
        # harness verdict's detail follows the last ": ".
        text = m.group(2)
        cut = text.find(": exit ")
        if cut < 0:
            cut = text.rfind(": ")
        if cut < 0:
            continue
        rows[text[:cut]] = ("" if m.group(1) == "ok  " else "FAIL: ") + text[cut + 2:]
    return rows

linux, wine = cases(sys.argv[1]), cases(sys.argv[2])
names = list(linux) + [n for n in wine if n not in linux]
print("| case | OpenSSL toolkit, Linux | SChannel toolkit, Wine |")
print("|---|---|---|")
for name in names:
    print("| %s | %s | %s |" % (name, linux.get(name, "-"), wine.get(name, "-")))
PY
grep -h '^connect e2e' "$work/openssl.txt" "$work/schannel.txt"
exit "$status"
