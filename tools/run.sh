#!/bin/sh
# Builds the program and runs it.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/run.sh [-- program arguments...]
Builds the program and runs it; arguments after "--" go to the program.
EOF
}
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  --) shift ;;
  *) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
sh tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build zr5-control zr5-app zr5-gl
exec ./build/bin/zr5-control "$@"
