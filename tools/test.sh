#!/bin/sh
# Builds and runs every test: the plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then the concurrent tests under
# ThreadSanitizer, then the fuzz targets for a bounded time.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/test.sh
Builds and runs every test (plain, AddressSanitizer with UndefinedBehaviorSanitizer,
ThreadSanitizer for the concurrent tests, the fuzz targets for a bounded time) and
ends with the line "tests: N passed, N failed[, N skipped]".
EOF
}
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
sh tools/install_deps.sh
jobs=$(nproc)
status=0
passed=0
failed=0
skipped=0
summary=$(mktemp)

sh tools/check_layers.sh || status=1

# A tool the tests need that is missing fails its test here, where a test
# run by hand skips.
export ZR5_NEED_TOOLS=1

# Runs ctest in a build folder and adds its counts to the run's totals. A
# test that passed with some of its cases skipped counts as skipped.
run_ctest() {
  dir=$1; shift
  results="$PWD/$dir/gtest-results"
  rm -rf "$results"
  if (cd "$dir" && GTEST_OUTPUT="xml:$results/" ctest -j "$jobs" --output-on-failure "$@") >"$summary" 2>&1
  then :; else status=1; fi
  cat "$summary"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$summary" | tail -1)
  if [ -n "$line" ]; then
    f=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    t=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
  for xml in "$results"/*.xml; do
    [ -f "$xml" ] || continue
    n=$(grep -c 'result="skipped"' "$xml" || true)
    # A sharded program writes name.xml, name_1.xml, ... and runs as name/0, name/1, ...
    name=$(basename "$xml" .xml | sed -E 's/_[0-9]+$//')
    if [ "$n" -gt 0 ] && grep -qE "Test +#[0-9]+: $name(/[0-9]+)? \.+ +Passed" "$summary"; then
      echo "$dir: $name skipped $n of its cases"
      passed=$((passed - 1))
      skipped=$((skipped + 1))
    fi
  done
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
run_suite build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZR5_SANITIZE=address,undefined
export TSAN_OPTIONS="halt_on_error=1"
run_suite build-tsan tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR5_SANITIZE=thread

if [ -x tools/fuzz.sh ]; then sh tools/fuzz.sh || status=1; fi
rm -f "$summary"
[ $status -ne 0 ] && [ $failed -eq 0 ] && failed=1
if [ $skipped -gt 0 ]; then
  echo "tests: $passed passed, $failed failed, $skipped skipped"
else
  echo "tests: $passed passed, $failed failed"
fi
exit $status
