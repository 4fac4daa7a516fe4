#!/bin/sh
# Builds the program and installs it under a prefix like any other desktop
# program, or takes the last install away again. The build folder is the
# one tools/run.sh uses; its install_manifest.txt lists what the install
# put in place.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/install.sh [PREFIX]
       sh tools/install.sh --uninstall [PREFIX]

Builds the program (installing the Debian packages it is missing) and
installs it under PREFIX: the program in PREFIX/bin, its two libraries in
PREFIX/lib/zr5-control, its resources in PREFIX/share/zr5-control, its
desktop entry in PREFIX/share/applications and its icon in
PREFIX/share/icons/hicolor. PREFIX is ~/.local unless given, /usr/local
when run as root.

--uninstall   removes what the last install into PREFIX put there, and the
              directories it made where they are empty now; the program's
              user data (~/.local/share/orvik-audio/zr5-control) stays.

The same with cmake, after a build in "build":
  cmake --install build --prefix PREFIX
  cmake --build build --target uninstall
EOF
}

name=$(basename "$0")
uninstall=""
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --uninstall) uninstall=1 ;;
    -*) echo "$name: unknown argument: $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$prefix" ] || { echo "$name: one prefix only: $prefix, $1" >&2; exit 2; }
      prefix=$1 ;;
  esac
  shift
done
if [ -z "$prefix" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    prefix=/usr/local
  elif [ -n "${HOME:-}" ]; then
    prefix=$HOME/.local
  else
    echo "$name: HOME is not set: name the prefix" >&2
    exit 2
  fi
fi
case "$prefix" in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
while [ "$prefix" != "/" ] && [ "${prefix%/}" != "$prefix" ]; do prefix=${prefix%/}; done

cd "$(dirname "$0")/.."
build=build

if [ -n "$uninstall" ]; then
  manifest=$build/install_manifest.txt
  if [ ! -f "$manifest" ]; then
    echo "$name: nothing to uninstall: no $manifest (the install writes it)" >&2
    exit 1
  fi
  # The manifest is the last install's: it is taken away only from its own
  # prefix.
  [ "$prefix" = "/" ] && under=/ || under=$prefix/
  while IFS= read -r file; do
    case "$file" in
      "$under"*) ;;
      *)
        echo "$name: the last install was not into $prefix (it put $file in place):" >&2
        echo "$name: install into $prefix again first, then uninstall" >&2
        exit 1 ;;
    esac
  done <"$manifest"
  exec cmake --build "$build" --target uninstall
fi

sh tools/install_deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" zr5-control zr5-app zr5-gl
cmake --install "$build" --prefix "$prefix"
sh tools/install_note.sh "$prefix"
echo "To take it away again: sh tools/install.sh --uninstall '$prefix'"
