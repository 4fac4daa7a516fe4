#!/bin/sh
# Builds the program and runs it.
set -e
cd "$(dirname "$0")/.."
sh tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build zr5-control zr5-app zr5-gl
exec ./build/bin/zr5-control "$@"
