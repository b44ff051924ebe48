# The shell tests' judgements, sourced by each: one line per check, counted,
# and a summary line ctest and people read.
#   verdict NAME STATUS DETAIL [FILE]  "ok   NAME: DETAIL" when STATUS is 0,
#                                      else "FAIL NAME: DETAIL" and FILE shown
#   judge NAME STATUS [FILE]           the same without a detail
#   verdict_summary TITLE              "TITLE: N passed, M failed"; its status
#                                      is 0 when nothing failed
# A failed check shows FILE through verdict_show, which a script may define
# again after sourcing this (another prefix, other lines, a file of its own).
passed=0
failed=0

verdict_show() {
  [ -z "${1:-}" ] || sed 's/^/    log: /' "$1" | head -n 12
}

verdict_line() {  # verdict_line STATUS TEXT [FILE]
  if [ "$1" -eq 0 ]; then
    echo "ok   $2"
    passed=$((passed + 1))
  else
    echo "FAIL $2"
    failed=$((failed + 1))
    verdict_show "${3:-}"
  fi
}

verdict() { verdict_line "$2" "$1: $3" "${4:-}"; }
judge() { verdict_line "$2" "$1" "${3:-}"; }

verdict_summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
