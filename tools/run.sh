#!/bin/sh
# Builds the program and runs it; with --simulated, against a simulated ring
# of loudspeakers behind the project's stand-in of the ALSA library (the
# program itself is the same).
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/run.sh [-- program arguments...]
       sh tools/run.sh --simulated [N] [options] [-- program arguments...]

Builds the program and runs it; arguments after "--" go to the program.

--simulated [N]   Try the program without loudspeakers: it runs against a
                  simulated ring of N loudspeakers (default 3, at most 12)
                  behind a stand-in of the ALSA library, on a MIDI port named
                  "Orvik Sim", which the program opens and syncs by itself.
                  The program itself is unchanged. Options:
  --remote [AFTER]    a hardware remote unit on the ring, after loudspeaker
                      AFTER (default: after the last one)
  --old-firmware      loudspeaker 1 runs an older firmware (1.7.0) on the
                      simulated bootloader: the Firmware page offers the
                      update, and it runs end to end (an update needs exactly
                      one loudspeaker: --simulated 1, or "remove" the others)
  --sub               the maker's own sub on the front section
                      (loudspeakers 1 and 2)
  --data-home DIR     keep the program's files in DIR/orvik-audio/zr5-control
                      (default: a fresh directory of the trial's own, removed
                      at the end, so your own settings are never touched)

While it runs, the ring follows the commands appended to its control file
(its path is printed at the start), one a line, for example
  echo "add 4" >> CONTROL
Commands:
  add N | remove N      a loudspeaker joins the ring, or leaves it
  unplug | plug         the interface pulled out of the computer, or
                        plugged in again
  remote AFTER | noremote
                        the hardware remote unit joins (after loudspeaker
                        AFTER) or leaves
  switch N left|right   loudspeaker N's channel switch
  firmware N FW BUILD   loudspeaker N's firmware bytes

ZR5_BUILD_DIR names a build folder that holds the program and the stand-in
(zr5-control, zr5-app, zr5-gl and alsa_standin_ring) already built: then
nothing is installed or built.

Only one ZR5 Control runs at a time: close a running one first.
EOF
}

simulated=""
speakers=3
remote=""
oldFirmware=""
sub=""
dataHome=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    --simulated)
      simulated=1
      case "${2:-}" in [0-9]*) speakers=$2; shift ;; esac ;;
    --remote)
      remote=last
      case "${2:-}" in [0-9]*) remote=$2; shift ;; esac ;;
    --old-firmware) oldFirmware=1 ;;
    --sub) sub=1 ;;
    --data-home)
      [ $# -ge 2 ] || { echo "$(basename "$0"): --data-home needs a directory" >&2; exit 2; }
      dataHome=$2; shift ;;
    *) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$simulated" ] && { [ -n "$remote" ] || [ -n "$oldFirmware" ] || [ -n "$sub" ] || [ -n "$dataHome" ]; }; then
  echo "$(basename "$0"): --remote, --old-firmware, --sub and --data-home go with --simulated" >&2
  exit 2
fi
case "$speakers" in
  *[!0-9]*) echo "$(basename "$0"): not a number of loudspeakers: $speakers" >&2; exit 2 ;;
esac
if [ "$speakers" -lt 1 ] || [ "$speakers" -gt 12 ]; then
  echo "$(basename "$0"): the ring holds 1 to 12 loudspeakers, not $speakers" >&2
  exit 2
fi
[ "$remote" = last ] && remote=$speakers

cd "$(dirname "$0")/.."
if [ -n "${ZR5_BUILD_DIR:-}" ]; then
  build=$ZR5_BUILD_DIR
else
  build=build
  sh tools/install_deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  if [ -n "$simulated" ]; then
    ninja -C "$build" zr5-control zr5-app zr5-gl alsa_standin_ring
  else
    ninja -C "$build" zr5-control zr5-app zr5-gl
  fi
fi
program=$build/bin/zr5-control
[ -x "$program" ] || { echo "$(basename "$0"): no program at $program" >&2; exit 1; }
[ -n "$simulated" ] || exec "$program" "$@"

standin=$build/alsa_standin_ring
[ -e "$standin/libasound.so.2" ] || { echo "$(basename "$0"): no ALSA stand-in in $standin" >&2; exit 1; }
case "$standin" in /*) ;; *) standin=$(pwd)/$standin ;; esac

# The ring's files: the stand-in's devices, the ring's description, its
# control file and record, and the simulated bootloader's flash.
run=$(mktemp -d "${TMPDIR:-/tmp}/zr5-simulated.XXXXXX")
[ -n "$dataHome" ] || dataHome=$run/data
mkdir -p "$dataHome"
printf 'card|1|\nport|1|0|0|both||Orvik Sim|Orvik Sim\n' >"$run/devices"
{
  echo "speakers $speakers"
  echo "port 1 0 0"
  [ -n "$remote" ] && echo "remote $remote"
  [ -n "$oldFirmware" ] && echo "bootsim 1 1 7 0"
  if [ -n "$sub" ]; then
    echo "set 1 subState 2"
    [ "$speakers" -ge 2 ] && echo "set 2 subState 2"
  fi
  true
} >"$run/ring"
: >"$run/control"

# A data directory of the trial's own lies inside the run's directory and
# goes with it; one passed with --data-home stays.
cleanup() { rm -rf "$run"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[ "$speakers" -eq 1 ] && plural="" || plural=s
echo "Simulated ring: $speakers loudspeaker$plural${remote:+, a remote unit after loudspeaker $remote}${oldFirmware:+, loudspeaker 1 on firmware 1.7.0}${sub:+, a sub on the front section}"
echo "Program's files: $dataHome/orvik-audio/zr5-control"
echo "Control file: $run/control"
echo "  add N | remove N | unplug | plug | remote AFTER | noremote | switch N left|right | firmware N FW BUILD"
echo "  for example: echo \"add $((speakers + 1))\" >> $run/control"
echo "Ring record: $run/record"

# The stand-in is for the program alone: the programs it starts (zenity,
# kdialog, xdg-open) get the library path they had.
status=0
env LD_LIBRARY_PATH="$standin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ZR5_CHILD_LD_LIBRARY_PATH="${LD_LIBRARY_PATH:-}" \
  ALSA_STANDIN_DEVICES="$run/devices" ZR5_RING_SIM="$run/ring" ZR5_RING_CONTROL="$run/control" \
  ZR5_RING_RECORD="$run/record" ZR5_RING_FLASH="$run/flash" \
  XDG_DATA_HOME="$dataHome" XDG_CACHE_HOME="$run/cache" \
  "$program" "$@" || status=$?
[ "$status" -eq 1 ] && echo "$(basename "$0"): the program ended with status 1 (is another ZR5 Control running?)" >&2
exit "$status"
