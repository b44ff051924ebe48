#!/usr/bin/env bash
# Both test programs load the one libbrenvale.so that the build made, one with
# libvarnex_b.so and one with libvarnex_fake.so beside it.
set -euo pipefail
real=$(readlink -f "$3")
for program in "$1" "$2"; do
  loaded=$(ldd "$program" | awk '/libbrenvale\.so/ {print $3}')
  [ "$(readlink -f "$loaded")" = "$real" ] || { echo "$program loads $loaded, not $real"; exit 1; }
done
ldd "$1" | grep -q libvarnex_b.so || { echo "$1 lacks libvarnex_b.so"; exit 1; }
ldd "$2" | grep -q libvarnex_fake.so || { echo "$2 lacks libvarnex_fake.so"; exit 1; }
