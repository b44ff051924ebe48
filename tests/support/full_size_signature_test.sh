#!/usr/bin/env bash
# The servers script's check that a certificate's ECDSA signature has values
# of full size, against certificates whose signatures are known: full, a
# 31-byte r whose top bit is set (32 bytes in DER, a leading zero before it)
# and a 31-byte s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../host/demo/loopback_servers.sh"
failed=0
while read -r certificate expected; do
  got=full
  bv_full_size_signature "$here/signature_sizes/$certificate" || got=short
  if [ "$got" != "$expected" ]; then
    echo "FAIL $certificate: $got, expected $expected"
    failed=1
  fi
done <<'CASES'
full.pem full
short-r-top-bit-set.pem short
short-s.pem short
CASES
exit "$failed"
