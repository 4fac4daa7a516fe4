#!/bin/sh
# Takes the README's screenshots again: runs the acceptance test and the
# window tests of the seven-loudspeaker panel and of the small screen in the
# build directory (default: build), with the pictures kept in docs/screenshots.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/screenshots.sh [BUILD]
Takes the README's screenshots again into docs/screenshots: builds the
acceptance test and two window tests in BUILD (default: build; installing the
Debian packages it is missing, and configuring a new folder as the tests'
build) and runs them with their pictures kept.
EOF
}
build=""
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "$(basename "$0"): unknown argument: $arg" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$build" ] || { echo "$(basename "$0"): one build folder only: $build, $arg" >&2; exit 2; }
      build=$arg ;;
  esac
done
cd "$(dirname "$0")/.."
build=${build:-build}
sh tools/install_deps.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mkdir -p docs/screenshots
ninja -C "$build" test_acceptance test_screen_window test_screen_window_pages zr5-control alsa_standin_ring dialog_standin
ZR5_SCREENSHOTS_DIR="$PWD/docs/screenshots" ctest --test-dir "$build" -R '^test_acceptance/' -j2 --output-on-failure
# The settings panel beside seven loudspeakers, and the program on a laptop's
# 1366 x 768 screen, at scales 1.0 and 2.0.
ZR5_SCREENSHOTS_DIR="$PWD/docs/screenshots" GTEST_FILTER='Counts/PanelPictureTest.*/seven:SmallScreenWindowTest.*' \
  ctest --test-dir "$build" -R '^test_screen_window(_pages)?/' -j2 --output-on-failure
ls -l docs/screenshots
