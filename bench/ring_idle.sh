#!/bin/sh
# The program idle against a synchronised ring of three simulated
# loudspeakers (the idle benchmark: the program without a MIDI device shows
# the connection popup instead, which bench_popup_cpu measures) (the ALSA stand-in with the ring inside it) on a private Xvfb
# display with Mesa's software renderer. Prints its resident memory (VmRSS,
# peak VmHWM, anonymous and file pages) beside a bare OpenGL 3.3 core window
# of the same driver that only clears and swaps (bare_gl_window, the ratio's
# reference) and beside the platform layer with the stand-in application of
# the window tests, and its processor time per second of wall time with the keyboard
# focus and without, beside the goals. The simulated ring runs inside the
# program's process (its stand-in threads are named "ring sim" and "ring
# host"): the goal is measured on the program's own threads, and the
# stand-in's share is printed beside it. The program's own blocks (the list
# its platform allocator keeps) are read once through gdb, when installed.
set -eu
usage() {
  cat <<'EOF'
Usage: sh bench/ring_idle.sh [BUILD] [SECONDS]

The idle benchmark: the program synchronised to three simulated loudspeakers
and left alone on a private Xvfb display, with the focus and without. Prints
its resident memory beside a bare OpenGL 3.3 core window (the ratio against
its goal) and its processor time per second beside the goal.

BUILD     the build folder (default build-bench): its targets zr5-control,
          alsa_standin_ring, app_probe and bare_gl_window are built first
          (installing the Debian packages that are missing); a new folder is
          configured for the benchmarks (Release, -DZR5_BENCH=ON)
SECONDS   the length of each phase (default 10)
EOF
}
name=$(basename "$0")
build=""
seconds=""
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "$name: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
    *)
      if [ -z "$build" ]; then build=$arg
      elif [ -z "$seconds" ]; then seconds=$arg
      else echo "$name: one build folder and one length only: $arg" >&2; exit 2
      fi ;;
  esac
done
build=${build:-build-bench}
seconds=${seconds:-10}
case "$seconds" in
  *[!0-9.]*) echo "$name: not a number of seconds: $seconds" >&2; exit 2 ;;
esac

if [ -z "${ZR5_IDLE_ISOLATED:-}" ]; then
  # Installed and built before the run leaves the network behind.
  root=$(dirname "$0")/..
  sh "$root/tools/install_deps.sh"
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR5_BENCH=ON >/dev/null
  ninja -C "$build" zr5-control alsa_standin_ring app_probe bare_gl_window >/dev/null ||
    { echo "$name: the build of its targets in $build failed (ninja -C $build shows why)" >&2; exit 1; }
  export ZR5_IDLE_ISOLATED=1
  if [ "$(id -u)" -eq 0 ]; then isolate="unshare --net"; else isolate="unshare --user --map-current-user --net"; fi
  if $isolate true 2>/dev/null; then exec $isolate sh "$0" "$build" "$seconds"; fi
  echo "no network namespace of its own: another running instance would be knocked instead" >&2
fi
program="$build/bin/zr5-control"
ring_lib="$build/alsa_standin_ring"
probe_lib="$build/app_probe"
bare_window="$build/bin/bare_gl_window"
for need in "$program" "$ring_lib/libasound.so.2" "$probe_lib/libzr5-app.so" "$bare_window"; do
  [ -e "$need" ] || { echo "no $need (build zr5-control alsa_standin_ring app_probe bare_gl_window)" >&2; exit 2; }
done
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

number=$(( 600 + $$ % 300 ))
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
Xvfb ":$number" -noreset -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
run=$(mktemp -d)
app=
cleanup() { [ -n "$app" ] && kill "$app" 2>/dev/null; kill "$xvfb" 2>/dev/null || true; rm -rf "$run"; }
trap cleanup EXIT
sleep 1
export DISPLAY=":$number" LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true

status_kb() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
# Processor ticks of the program's own threads, then of the ring stand-in's.
ticks() {
  for task in /proc/"$app"/task/*; do
    name=$(cat "$task/comm" 2>/dev/null) || continue
    awk -v stub="$(case "$name" in "ring sim"|"ring host") echo 1;; *) echo 0;; esac)" \
      '{print stub, $14 + $15}' "$task/stat" 2>/dev/null || true
  done | awk '{t[$1] += $2} END {printf "%d %d\n", t[0], t[1]}'
}
hz=$(getconf CLK_TCK)
# "own stand-in": percent of one core over one phase.
measure() {
  before=$(ticks); start=$(date +%s.%N)
  sleep "$seconds"
  after=$(ticks); end=$(date +%s.%N)
  echo "$before $after $start $end $hz" |
    awk '{ wall = ($6 - $5) * $7; printf "%.2f %.2f", 100 * ($3 - $1) / wall, 100 * ($4 - $2) / wall }'
}
focus_window() {
  window=$(xdotool search --name 'ZR5 Control' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && xdotool windowfocus "$window" 2>/dev/null || true
  sleep 0.5
}
focus_root() {
  xdotool windowfocus "$(xwininfo -root | awk '/Window id/ {print $4}')" 2>/dev/null || true
  sleep 0.5
}

# "anonymous file" kB of a process.
split_kb() { awk '$1 == "RssAnon:" {a = $2} $1 == "RssFile:" {f = $2} $1 == "RssShmem:" {f += $2} END {print a, f}' "/proc/$1/status"; }

# The bare window: clears and swaps, nothing else.
"$bare_window" >/dev/null 2>&1 &
app=$!
sleep 3
bare_rss=$(status_kb "$app" VmRSS)
bare_split=$(split_kb "$app")
kill "$app"; wait "$app" 2>/dev/null || true
app=

# The platform layer with the stand-in application.
mkdir -p "$run/probe"
XDG_DATA_HOME="$run/probe" HOME="$run/probe" LD_LIBRARY_PATH="$probe_lib" ZR5_PROBE_OUT=/dev/null \
  "$program" >/dev/null 2>&1 &
app=$!
sleep 3
focus_window
probe_rss=$(status_kb "$app" VmRSS)
kill "$app"; wait "$app" 2>/dev/null || true
app=

# The program against the ring.
printf 'card|1|\nport|1|0|0|both||Orvik Sim|Orvik Sim\n' > "$run/devices"
printf 'speakers 3\nport 1 0 0\n' > "$run/ring"
: > "$run/control"
mkdir -p "$run/data"
XDG_DATA_HOME="$run/data" HOME="$run/data" LD_LIBRARY_PATH="$ring_lib" ALSA_STANDIN_DEVICES="$run/devices" \
  ZR5_RING_SIM="$run/ring" ZR5_RING_RECORD="$run/record" ZR5_RING_CONTROL="$run/control" \
  "$program" >/dev/null 2>&1 &
app=$!
waited=0
until [ -f "$run/record" ] && awk '$1 == "received" && $2 > 0 {found = 1} END {exit !found}' "$run/record"; do
  sleep 0.2; waited=$((waited + 1))
  [ "$waited" -lt 100 ] || { echo "the ring was never answered" >&2; exit 1; }
done
sleep 3 # the sync ends and the program idles
focus_window
set -- $(measure); cpu_focus=$1; ring_focus=$2
focus_root
set -- $(measure); cpu_nofocus=$1; ring_nofocus=$2
rss=$(status_kb "$app" VmRSS)
hwm=$(status_kb "$app" VmHWM)
split=$(split_kb "$app")
speakers=$(awk '$1 == "speakers" {print $2}' "$run/record")
# The platform allocator's list of blocks, walked in the stopped process.
blocks="(gdb not installed)"
if command -v gdb >/dev/null; then
  cat > "$run/blocks.gdb" <<'EOF'
set $s = &gLinuxMemory.sentinel
set $n = $s->next
set $total = 0
set $count = 0
while $n != $s
  set $b = (PlatformMemoryBlock*)((char*)$n - (unsigned long)&((PlatformMemoryBlock*)0)->listNode)
  set $total = $total + $b->size
  set $count = $count + 1
  set $n = $n->next
end
printf "blocks %lu %lu\n", $total, $count
EOF
  blocks=$(timeout 60 gdb -p "$app" -batch -nx -x "$run/blocks.gdb" 2>/dev/null |
    awk '$1 == "blocks" { printf "%.1f MB in %d blocks (goal at most 32 MB)", $2 / 1048576, $3 }')
  [ -n "$blocks" ] || blocks="(not readable: no debug information?)"
fi

echo "loudspeakers on the ring:    $speakers"
echo "bare OpenGL 3.3 window RSS:  $bare_rss kB ($(echo $bare_split | awk '{printf "%d anonymous, %d file", $1, $2}'))"
echo "platform layer, stand-in:    $probe_rss kB"
echo "program VmRSS:               $rss kB ($(echo $split | awk '{printf "%d anonymous, %d file", $1, $2}'))"
echo "program VmHWM (peak):        $hwm kB"
echo "$rss $bare_rss" | awk '{ printf "RSS / bare window:           %.3f (goal at most 1.30, aim 1.25)\n", $1 / $2 }'
echo "program's own blocks:        $blocks"
echo "idle CPU with focus:         $cpu_focus% of one core (goal under 1%)"
echo "idle CPU without focus:      $cpu_nofocus% of one core"
echo "ring stand-in's threads:     $ring_focus% with focus, $ring_nofocus% without (not counted above)"
