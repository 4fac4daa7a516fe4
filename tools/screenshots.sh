#!/bin/sh
# Takes the README's screenshots again: runs the acceptance test of the
# build directory (default: build) with the pictures kept in docs/screenshots.
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p docs/screenshots
ninja -C "$build" test_acceptance zr5-control alsa_standin_ring dialog_standin
ZR5_SCREENSHOTS_DIR="$PWD/docs/screenshots" ctest --test-dir "$build" -R '^test_acceptance/' -j2 --output-on-failure
ls -l docs/screenshots
