#!/usr/bin/env bash
# Both test programs load the one libbrenvale.so that the build made, one with
# libvarnex_b.so and one with libvarnex_fake.so beside it.
set -euo pipefail
real=$(readlink -f "$3")
for program in "$1" "$2"; do
  loaded=$(ldd "$program" | awk '/libbrenvale\.so/ {print $3}')
  [ "$(readlink -f "$loaded")" = "$real" ] || { echo "$program loads $loaded, not $real"; exit 1; }
done
# Read whole before matching: grep -q stops early, and under pipefail the
# writer's broken pipe would count as a failure.
first=$(ldd "$1")
second=$(ldd "$2")
grep -q libvarnex_b.so <<<"$first" || { echo "$1 lacks libvarnex_b.so"; exit 1; }
grep -q libvarnex_fake.so <<<"$second" || { echo "$2 lacks libvarnex_fake.so"; exit 1; }
