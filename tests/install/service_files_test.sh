#!/usr/bin/env bash
# The files that run brenvale-connect as a system service, read by the
# programs that read them on a real system:
#   service_files_test.sh PACKAGING_DIR CLIENT
# systemd-analyze verifies the units (an instance of each, the program they
# start being CLIENT, since the package's is not installed here) and must say
# nothing; logrotate reads the logrotate file without an error; and the
# files agree with one another: the example socket's name is a section of
# the example service file, and the example's log file is one logrotate
# rotates.  Skipped (77) without systemd-analyze or logrotate.
set -euo pipefail
packaging=$1 client=$2
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
if ! command -v systemd-analyze >/dev/null || [ ! -x "$logrotate" ]; then
  echo "skipped: systemd-analyze or logrotate is missing (packages systemd, logrotate)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvale-service-files-XXXXXX")
trap 'rm -rf "$work"' EXIT
wrong=0

for unit in "$packaging"/systemd/brenvale-connect@.*; do
  name=$(basename "$unit")
  sed "s|/usr/bin/brenvale-connect|$client|" "$unit" >"$work/${name/@./@example.}"
done
# It reports a bad line as a warning and still exits 0: any output is a fault.
if ! systemd-analyze verify --man=no "$work"/brenvale-connect@example.* >"$work/verify.txt" 2>&1 ||
   [ -s "$work/verify.txt" ]; then
  echo "systemd-analyze verify:"; cat "$work/verify.txt"; wrong=1
fi

rotation=$packaging/logrotate/brenvale-connect
if ! "$logrotate" -d -s "$work/logrotate.state" "$rotation" >"$work/logrotate.txt" 2>&1 ||
   grep -qi 'error' "$work/logrotate.txt"; then
  echo "logrotate:"; cat "$work/logrotate.txt"; wrong=1
fi

example=$packaging/examples/tunnels.conf
socket_name=$(sed -n 's/^FileDescriptorName=//p' "$packaging/systemd/brenvale-connect@.socket")
grep -qxF "[$socket_name]" "$example" ||
  { echo "the example socket's name '$socket_name' is no section of $example"; wrong=1; }
log_file=$(sed -n 's/^log *= *//p' "$example")
rotated=$(sed -n 's/^\(\/[^ ]*\) {$/\1/p' "$rotation")
# shellcheck disable=SC2053
[[ $log_file == $rotated ]] ||
  { echo "the example's log file $log_file is not among those rotated ($rotated)"; wrong=1; }
exit $wrong
