#!/bin/sh
# Builds and runs every test: the plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then the concurrent tests under
# ThreadSanitizer, then the fuzz targets for a bounded time.
set -e
cd "$(dirname "$0")/.."
sh tools/install_deps.sh
jobs=$(nproc)
status=0
passed=0
failed=0
summary=$(mktemp)

sh tools/check_layers.sh || status=1

# Runs ctest in a build folder and adds its counts to the run's totals.
run_ctest() {
  dir=$1; shift
  if (cd "$dir" && ctest -j "$jobs" --output-on-failure "$@") >"$summary" 2>&1; then :; else status=1; fi
  cat "$summary"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$summary" | tail -1)
  if [ -n "$line" ]; then
    f=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    t=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
}

run_suite() {
  dir=$1; shift
  label=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
  if [ -n "$label" ]; then
    run_ctest "$dir" -L "$label"
  else
    run_ctest "$dir"
  fi
}

run_suite build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR5_BENCH=ON
# Mesa's software driver leaks on purpose at exit and is unloaded before the
# leak check can name it: the window tests run without leak detection.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR5_SANITIZE=address,undefined >/dev/null
ninja -C build-asan
run_ctest build-asan -LE window
export ASAN_OPTIONS=detect_leaks=0
run_ctest build-asan -L window
unset ASAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1"
run_suite build-tsan tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR5_SANITIZE=thread

if [ -x tools/fuzz.sh ]; then sh tools/fuzz.sh || status=1; fi
rm -f "$summary"
[ $status -ne 0 ] && [ $failed -eq 0 ] && failed=1
echo "tests: $passed passed, $failed failed"
exit $status
