#!/usr/bin/env bash
# Fails unless every shared library named exports C entry points only: a
# host links them from C, and a C++ name (a function of ours or a template
# of the standard library instantiated inside) would tie the host to this
# build's compiler and its standard library.
#
#   check_c_exports.sh LIBRARY...
set -euo pipefail
failed=0
for library in "$@"; do
  defined=$(nm -D --defined-only "$library" | awk '{print $NF}')
  if [ -z "$defined" ]; then
    echo "$library exports nothing"; failed=1; continue
  fi
  cxx=$(grep '^_Z' <<<"$defined" || true)
  if [ -n "$cxx" ]; then
    echo "$library exports C++ names:"
    c++filt <<<"$cxx" | sed 's/^/  /'
    failed=1
  else
    echo "$library: $(wc -l <<<"$defined") C exports"
  fi
done
exit $failed
