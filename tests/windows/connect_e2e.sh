#!/usr/bin/env bash
# brenvale-connect end to end: the cases every build of the client runs
# (tests/shared/connect_cases.sh) and nothing else, so the runs of two builds
# compare line by line:
#   connect_e2e.sh openssl  build/release/host/connect/brenvale-connect
#   connect_e2e.sh schannel wine STAGE/brenvale-connect.exe
# (the second with brenvale.dll and the SChannel VARNEX_B.dll beside the
# .exe, under a running wineserver).  Each case prints "ok" or "FAIL", its
# name and what was seen (exit status, the code, the protocol -v reports);
# the last line is "connect e2e KIND: N passed, N failed".
set -uo pipefail
kind=$1
shift
client=("$@")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../shared/connect_harness.sh"
source "$here/../shared/connect_cases.sh"
finish
