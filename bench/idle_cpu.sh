#!/bin/sh
# Runs zr5-control idle on a private Xvfb display and prints the processor
# time it used per second of wall time, with the keyboard focus and without.
# Usage: bench/idle_cpu.sh <build dir> [seconds per phase]
set -eu
build=${1:?build directory}

# The program's single-instance name is one per network namespace: a
# namespace of its own (inside a user namespace for a normal user) keeps the
# measured program apart from any other instance on the machine.
if [ -z "${ZR5_IDLE_ISOLATED:-}" ]; then
  export ZR5_IDLE_ISOLATED=1
  if [ "$(id -u)" -eq 0 ]; then isolate="unshare --net"; else isolate="unshare --user --map-current-user --net"; fi
  if $isolate true 2>/dev/null; then exec $isolate sh "$0" "$@"; fi
  echo "no network namespace of its own: another running instance would be knocked instead" >&2
fi
seconds=${2:-10}
program="$build/bin/zr5-control"
[ -x "$program" ] || { echo "no $program" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }

number=$(( 600 + $$ % 300 ))
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
Xvfb ":$number" -noreset >/dev/null 2>&1 &
xvfb=$!
data=$(mktemp -d)
cleanup() { kill "$app" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$data"; }
trap cleanup EXIT
sleep 1
export DISPLAY=":$number" LIBGL_ALWAYS_SOFTWARE=1 XDG_DATA_HOME="$data"
"$program" >/dev/null 2>&1 &
app=$!
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
measure() {
  before=$(ticks); start=$(date +%s.%N)
  sleep "$seconds"
  after=$(ticks); end=$(date +%s.%N)
  echo "$before $after $start $end $hz" | awk '{ printf "%.2f%% of one core\n", 100 * ($2 - $1) / $5 / ($4 - $3) }'
}

# The focus is moved with xdotool: to the program's window, then to the root.
window=$(xdotool search --name 'ZR5 Control' 2>/dev/null | head -n1 || true)
[ -n "$window" ] && xdotool windowfocus "$window" 2>/dev/null || true
sleep 0.5
printf 'with focus:    '; measure
root=$(xwininfo -root | awk '/Window id/ {print $4}')
xdotool windowfocus "$root" 2>/dev/null || true
sleep 0.5
printf 'without focus: '; measure
