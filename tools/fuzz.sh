#!/bin/sh
# Builds every libFuzzer target (fuzz_*) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, then runs each one for a bounded
# time on a scratch copy of its seed corpus tests/fuzz/corpus/<name>/ (the
# target's name without "fuzz_"). Exits nonzero when a target crashes or a
# build fails. FUZZ_SECONDS sets the time per target (default 20).
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/fuzz.sh
Builds every fuzz target with clang in build-fuzz (installing the Debian
packages it is missing) and runs each for FUZZ_SECONDS (default 20) on a copy
of its seed corpus.
EOF
}
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
sh tools/install_deps.sh
dir=build-fuzz
seconds=${FUZZ_SECONDS:-20}

cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DZR5_SANITIZE=address,undefined -DZR5_FUZZ=ON -DZR5_TESTS=OFF -DZR5_BENCH=OFF >/dev/null

targets=$(ninja -C "$dir" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ -z "$targets" ]; then
  echo "fuzz.sh: no fuzz targets"
  exit 0
fi
# shellcheck disable=SC2086
ninja -C "$dir" $targets

# Each target is one process on one core; they run side by side, half the
# cores at a time, so the whole run takes a few times FUZZ_SECONDS.
parallel=$(( $(nproc) / 2 ))
[ "$parallel" -ge 1 ] || parallel=1
failures=$(mktemp)

run_one() {
  name=$1
  exe="$dir/bin/$name"
  [ -x "$exe" ] || return 0
  work=$(mktemp -d)
  seeds="tests/fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] && cp -R "$seeds/." "$work/"
  # The HEX reader takes whole package payloads: let its inputs grow to the
  # package limit (16 MiB) rather than to its largest seed.
  maxlen=""
  [ "$name" = fuzz_intelhex ] && maxlen="-max_len=16777216"
  # shellcheck disable=SC2086
  if ! "$exe" $maxlen -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/$name-" "$work" >"$dir/$name.log" 2>&1; then
    echo "$name" >>"$failures"
  fi
  rm -rf "$work"
}

running=0
for name in $targets; do
  echo "fuzz.sh: $name for ${seconds}s"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait
    running=0
  fi
done
wait

status=0
for name in $(cat "$failures"); do
  echo "fuzz.sh: $name FAILED, see $dir/$name.log"
  tail -40 "$dir/$name.log"
  status=1
done
rm -f "$failures"
exit $status
