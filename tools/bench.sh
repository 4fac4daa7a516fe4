#!/bin/sh
# Builds the benchmarks (Release) in build-bench and runs them one after the
# other, each one's own output kept in a log beside the build, and ends with
# one table of the figures they close with: each figure's peer, the ratio,
# the goal and whether it is met. The table is also written to the build
# folder, a file a run, so that two runs can be compared.
set -e
name=$(basename "$0")
benchmarks="bench_float bench_printf bench_parse bench_inflate bench_gl_frame bench_toolkit bench_orui_controls
  bench_update bench_hex bench_popup_cpu bench_drag_cpu ring_idle"

usage() {
  cat <<'EOF'
Usage: sh tools/bench.sh [--only NAME]

Builds the benchmarks (Release, installing the Debian packages it is
missing) in build-bench, runs them all with a line as each starts, and ends
with one table: each figure, its peer, the ratio (or the figure itself where
it has no peer), the goal and whether it is met. The table is also written
to build-bench/bench-tables/, one file a run; each benchmark's own output is
in build-bench/bench-logs/NAME.log.

--only NAME   builds and runs that benchmark alone: bench_float, bench_printf,
              bench_parse, bench_inflate, bench_gl_frame, bench_toolkit,
              bench_orui_controls, bench_update, bench_hex, bench_popup_cpu,
              bench_drag_cpu or ring_idle (bench/ring_idle.sh)

ZR5_BUILD_DIR names a build folder that holds the benchmarks already built
(with -DZR5_BENCH=ON): then nothing is installed or built.

Exits nonzero when a benchmark fails or leaves out one of its figures; a
goal that is not met shows in the table.
EOF
}

only=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --only)
      [ $# -ge 2 ] || { echo "$name: --only needs a benchmark's name" >&2; exit 2; }
      only=$2; shift ;;
    *) echo "$name: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$only" ]; then
  case " $(echo $benchmarks) " in
    *" $only "*) benchmarks=$only ;;
    *) echo "$name: no benchmark named $only (one of: $(echo $benchmarks))" >&2; exit 2 ;;
  esac
fi

# What each benchmark measures, for its progress line, and the targets it
# needs built.
about() {
  case "$1" in
    bench_float) echo "string_from_f64 vs std::to_chars and snprintf" ;;
    bench_printf) echo "stringf vs snprintf on the program's format mix" ;;
    bench_parse) echo "number parsing vs strtod and strtoll" ;;
    bench_inflate) echo "inflate vs zlib and libdeflate, CRC-32 vs zlib" ;;
    bench_gl_frame) echo "an 800-batch frame built and drawn under Xvfb with Mesa" ;;
    bench_toolkit) echo "a 120-control panel, our toolkit vs Dear ImGui" ;;
    bench_orui_controls) echo "a long text box vs a label, the own file window over 10,000 entries vs 50" ;;
    bench_update) echo "a standard update on the simulated loudspeaker vs its wire time" ;;
    bench_hex) echo "the HEX reader on the worst accepted 16 MiB texts" ;;
    bench_popup_cpu) echo "CPU use with the connection popup vs synced and idle" ;;
    bench_drag_cpu) echo "dragging the level slider, drawn where changed vs whole" ;;
    ring_idle) echo "the synced idle program's memory vs a bare OpenGL window, and its CPU" ;;
  esac
}
targets_of() {
  case "$1" in
    ring_idle) echo "zr5-control alsa_standin_ring app_probe bare_gl_window" ;;
    *) echo "$1" ;;
  esac
}

# The figures of the table: benchmark|what its line holds|figure|peer. The
# ratio (or the figure's value), the goal and the verdict are read from the
# first line of the benchmark's output that holds the text.
figures() {
  cat <<'EOF'
bench_float|string_from_f64 time vs std::to_chars:|string_from_f64 time|std::to_chars
bench_printf|stringf time vs snprintf, the program's mix:|stringf time, the program's mix|snprintf
bench_parse|try_float_from_string time vs strtod, shortest forms:|try_float_from_string time, shortest forms|strtod
bench_parse|try_float_from_string time vs strtod, 17 digits:|try_float_from_string time, 17 digits|strtod
bench_parse|try_number_from_string time vs strtoll:|try_number_from_string time|strtoll
bench_inflate|CRC-32 speed vs zlib (|CRC-32 speed, as the program runs|zlib
bench_inflate|CRC-32 speed vs zlib, table path:|CRC-32 speed, table path|zlib
bench_inflate|Inflate speed vs libdeflate, text:|inflate speed, text|libdeflate
bench_inflate|Inflate speed vs libdeflate, binary:|inflate speed, binary|libdeflate
bench_inflate|Inflate speed vs zlib, text:|inflate speed, text|zlib
bench_inflate|Inflate speed vs zlib, binary:|inflate speed, binary|zlib
bench_gl_frame|frame built and drawn, thread processor time vs the 1/30 s frame period:|frame built and drawn, processor time|the 1/30 s frame period
bench_toolkit|the panel unchanged, frames in turns with Dear ImGui, thread processor time:|frame, panel unchanged, in turns (processor time)|Dear ImGui
bench_toolkit|every frame changed, frames in turns with Dear ImGui, thread processor time:|frame, every frame changed, in turns (processor time)|Dear ImGui
bench_toolkit|frame time ratio, wall time (|frame, one after the other (wall time)|Dear ImGui
bench_toolkit|frame time ratio, processor time (|frame, one after the other (processor time)|Dear ImGui
bench_toolkit|every frame changed, wall time:|frame, every frame changed (wall time)|Dear ImGui
bench_toolkit|every frame changed, processor time:|frame, every frame changed (processor time)|Dear ImGui
bench_toolkit|the toolkit frame alone, wall time:|the toolkit frame alone (wall time)|Dear ImGui
bench_toolkit|the toolkit frame alone, processor time:|the toolkit frame alone (processor time)|Dear ImGui
bench_orui_controls|focused text box dragged across 1023 bytes vs a label of them:|focused text box dragged, 1023 bytes|a label of them
bench_orui_controls|own open window, 10,000 entries vs 50:|own open window, 10,000 entries|50 entries
bench_update|update / wire time with focus:|standard update with focus|its wire time
bench_update|update / wire time without focus:|standard update without focus|its wire time
bench_hex|HEX reader, the slowest text:|HEX reader, the slowest text|-
bench_hex|HEX reader, the most memory at once:|HEX reader, the most memory at once|-
bench_popup_cpu|of a core with focus:|CPU with the connection popup, focus|synced and idle
bench_popup_cpu|of a core without focus:|CPU with the connection popup, no focus|synced and idle
bench_drag_cpu|drag on the main screen (|slider drag, main screen: drawn where changed|drawn whole
bench_drag_cpu|drag on the settings screen (|slider drag, settings panel: drawn where changed|drawn whole
ring_idle|RSS / bare window:|resident memory, synced and idle|a bare OpenGL 3.3 core window
ring_idle|program's own blocks:|the program's own blocks|-
ring_idle|idle CPU with focus:|idle CPU with focus, of one core|-
ring_idle|idle CPU without focus:|idle CPU without focus, of one core|-
EOF
}

cd "$(dirname "$0")/.."
if [ -n "${ZR5_BUILD_DIR:-}" ]; then
  build=$ZR5_BUILD_DIR
else
  build=build-bench
  targets=""
  for bench in $benchmarks; do targets="$targets $(targets_of "$bench")"; done
  sh tools/install_deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR5_BENCH=ON >/dev/null
  # shellcheck disable=SC2086
  ninja -C "$build" $targets
fi
[ -d "$build" ] || { echo "$name: no build folder $build" >&2; exit 1; }
logs=$build/bench-logs
tables=$build/bench-tables
mkdir -p "$logs" "$tables"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
figures >"$work/figures"
: >"$work/rows"

status=0
count=$(echo $benchmarks | wc -w)
i=0
for bench in $benchmarks; do
  i=$((i + 1))
  echo "$name: [$i/$count] $bench: $(about "$bench")"
  log=$logs/$bench.log
  ran=0
  if [ "$bench" = ring_idle ]; then
    sh bench/ring_idle.sh "$build" >"$log" 2>&1 || ran=$?
  elif [ -x "$build/bin/$bench" ]; then
    "$build/bin/$bench" >"$log" 2>&1 || ran=$?
  else
    echo "no $build/bin/$bench (built with -DZR5_BENCH=ON)" >"$log"
    ran=127
  fi
  if [ "$ran" -ne 0 ]; then
    echo "$name: $bench FAILED (status $ran), see $log"
    tail -20 "$log"
    status=1
  fi
  # A line "<what>: <value>[ unit][ ...] (goal at most|at least|under <goal>[, aim ...])".
  awk -F'|' -v bench="$bench" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    FNR == NR { if ($1 == bench) { n++; text[n] = $2; figure[n] = $3; peer[n] = $4 } next }
    { for (k = 1; k <= n; k++) if (!(k in line) && index($0, text[k])) line[k] = $0 }
    END {
      for (k = 1; k <= n; k++) {
        value = "not printed"; goal = "-"; met = "missing"
        if (k in line) {
          l = line[k]
          if (match(l, /\(goal [^)]*\)/)) {
            goal = substr(l, RSTART + 6, RLENGTH - 7)
            l = substr(l, 1, RSTART - 1)
            sub(/,.*/, "", goal)
          }
          parts = split(l, part, ": ")
          v = trim(part[parts])
          value = match(v, /^[0-9]+(\.[0-9]+)?( ?(%|MB|MiB|ms))?/) ? substr(v, 1, RLENGTH) : "not measured"
          met = "-"
          if (goal != "-" && value != "not measured") {
            g = goal
            sub(/^(at most|at least|under) /, "", g)
            x = value + 0; g = g + 0
            if (goal ~ /^at most/) ok = x <= g
            else if (goal ~ /^at least/) ok = x >= g
            else ok = x < g
            met = ok ? "yes" : "no"
          }
        }
        print bench "|" figure[k] "|" peer[k] "|" value "|" goal "|" met
      }
    }' "$work/figures" "$log" >>"$work/rows"
  if grep -q '|missing$' "$work/rows"; then status=1; fi
done

# One markdown table, its columns padded to their widest cell.
stamp=$(date -u +%Y-%m-%dT%H%M%SZ)
table=$tables/$stamp${only:+-$only}.md
{ echo "benchmark|figure|peer|ratio|goal|met"; cat "$work/rows"; } | awk -F'|' '
  { rows[NR] = $0; for (c = 1; c <= NF; c++) if (length($c) > width[c]) width[c] = length($c); columns = NF }
  END {
    for (r = 1; r <= NR; r++) {
      split(rows[r], cell, "|")
      out = "|"
      for (c = 1; c <= columns; c++) out = out sprintf(" %-" width[c] "s |", cell[c])
      print out
      if (r == 1) {
        out = "|"
        for (c = 1; c <= columns; c++) { dashes = ""; for (d = 0; d < width[c] + 2; d++) dashes = dashes "-"; out = out dashes "|" }
        print out
      }
    }
  }' >"$table"
cat "$table"
goals=$(awk -F'|' '$5 != "-"' "$work/rows" | wc -l)
met=$(awk -F'|' '$6 == "yes"' "$work/rows" | wc -l)
echo "$name: $met of $goals goals met; the table is in $table"
exit $status
