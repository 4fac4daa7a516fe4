#!/bin/sh
# Takes the README's screenshots again: runs the acceptance test and the
# window tests of the seven-loudspeaker panel and of the small screen in the
# build directory (default: build), with the pictures kept in docs/screenshots.
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p docs/screenshots
ninja -C "$build" test_acceptance test_screen_window test_screen_window_pages zr5-control alsa_standin_ring dialog_standin
ZR5_SCREENSHOTS_DIR="$PWD/docs/screenshots" ctest --test-dir "$build" -R '^test_acceptance/' -j2 --output-on-failure
# The settings panel beside seven loudspeakers, and the program on a laptop's
# 1366 x 768 screen, at scales 1.0 and 2.0.
ZR5_SCREENSHOTS_DIR="$PWD/docs/screenshots" GTEST_FILTER='Counts/PanelPictureTest.*/seven:SmallScreenWindowTest.*' \
  ctest --test-dir "$build" -R '^test_screen_window(_pages)?/' -j2 --output-on-failure
ls -l docs/screenshots
