#!/bin/sh
# Builds and runs every test: the plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then the concurrent tests under
# ThreadSanitizer, then the fuzz targets for a bounded time.
set -e
cd "$(dirname "$0")/.."
sh tools/install_deps.sh
jobs=$(nproc)
status=0

sh tools/check_layers.sh || status=1

run_suite() {
  dir=$1; shift
  label=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
  if [ -n "$label" ]; then
    (cd "$dir" && ctest -j "$jobs" --output-on-failure -L "$label") || status=1
  else
    (cd "$dir" && ctest -j "$jobs" --output-on-failure) || status=1
  fi
}

run_suite build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR5_BENCH=ON
# Mesa's software driver leaks on purpose at exit and is unloaded before the
# leak check can name it: the window tests run without leak detection.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR5_SANITIZE=address,undefined >/dev/null
ninja -C build-asan
(cd build-asan && ctest -j "$jobs" --output-on-failure -LE window) || status=1
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest -j "$jobs" --output-on-failure -L window) || status=1
TSAN_OPTIONS="halt_on_error=1" run_suite build-tsan tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR5_SANITIZE=thread

if [ -x tools/fuzz.sh ]; then sh tools/fuzz.sh || status=1; fi
exit $status
