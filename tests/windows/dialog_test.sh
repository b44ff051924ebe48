#!/usr/bin/env bash
# The credential dialog under Wine on a display (Xvfb), driven the way a
# person would: xdotool types into the focused edit box, moves on with Tab
# and presses Return or Escape.  Each case's dialog is photographed before it
# is confirmed, as a PNG in the output folder; the paths are printed.
# Arguments: the brenvale_dialog_check program, the output folder.
# Needs DISPLAY and a Wine prefix (WINEPREFIX); scripts/windows.sh sets both.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
failed=0

# One case: starts the program, waits for its dialog, runs the keys, takes the
# picture before the last key, and checks the program's verdict.
run_case() {
  local name=$1 last_key=$2
  shift 2
  local flag="$out/$name.ready" shot="$out/dialog-$name.png"
  rm -f "$flag" "$shot"
  wine "$program" "$name" "$(winepath -w "$flag")" >"$out/$name.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 500); do
    [ -s "$flag" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  if [ ! -s "$flag" ]; then
    echo "dialog $name: never shown"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    failed=$((failed + 1))
    return
  fi
  local window
  window=$(xdotool search --sync --name '^Enter Credentials$' | head -n 1)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  for keys in "$@"; do
    case $keys in
      key:*) xdotool key --delay 20 "${keys#key:}" ;;
      *) xdotool type --delay 20 "$keys" ;;
    esac
  done
  sleep 0.3
  import -window "$window" "$shot" 2>/dev/null || import -window root "$shot"
  xdotool key "$last_key"
  local status=0
  wait "$pid" || status=$?
  cat "$out/$name.log"
  echo "dialog $name: screenshot $shot"
  if [ "$status" -ne 0 ]; then
    echo "dialog $name: FAILED (exit $status)"
    failed=$((failed + 1))
  fi
}

run_case ok Return carol key:Tab xyzzy
run_case cancel Escape mallory key:Tab secret
run_case message Return
exit "$failed"
