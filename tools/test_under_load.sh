#!/bin/sh
# Runs the test command (sh tools/test.sh, or the command given) while twice
# as many busy loops as the machine has cores run beside it, as on a shared
# machine busy with other builds. The loops are started here and ended by
# their own process ids when the command ends or the script is stopped.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/test_under_load.sh [command [argument...]]
Runs the command (default: sh tools/test.sh in the repository; a given
command runs in the current folder) with twice as many busy loops as
cores beside it and exits with the command's status. LOAD_LOOPS sets the
number of loops instead.
EOF
}
# A command never starts with "-": such a first argument is an option.
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
# What the test command needs is installed before the loops slow it down.
[ $# -gt 0 ] || sh "$here/tools/install_deps.sh"
loops=${LOAD_LOOPS:-$(( $(nproc) * 2 ))}
case "$loops" in
  ''|*[!0-9]*) echo "$(basename "$0"): LOAD_LOOPS is not a number: $loops" >&2; exit 2 ;;
esac
pids=""
stop_loops() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  pids=""
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT
trap 'stop_loops; exit 143' TERM
i=0
while [ "$i" -lt "$loops" ]; do
  # A subshell of its own that only spins: its pid is the one to end.
  sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done
echo "$(basename "$0"): $loops busy loops beside: ${*:-sh tools/test.sh}"
status=0
if [ $# -eq 0 ]; then
  (cd "$here" && sh tools/test.sh) || status=$?
else
  "$@" || status=$?
fi
stop_loops
exit $status
