#!/bin/sh
# The closing note of tools/install.sh: where the installed program is
# started from. The desktop's menu lists a desktop entry only from the data
# directories it reads, so the menu is named only for a prefix whose share
# is one of them.
set -e
usage() {
  cat <<'EOF_USAGE'
Usage: sh tools/install_note.sh PREFIX

Prints what tools/install.sh says at its end about the program installed
under PREFIX: that it is in the desktop's menu when the desktop reads
PREFIX/share (PREFIX is ~/.local, /usr/local or /usr, or PREFIX/share is
$XDG_DATA_HOME or one of $XDG_DATA_DIRS), and in every case the command that
starts it.
EOF_USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*|"") echo "$(basename "$0"): unknown argument: ${1:-(none)}" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { echo "$(basename "$0"): one prefix only" >&2; exit 2; }

# A directory without its trailing slashes, as the desktop compares them.
trimmed() {
  dir=$1
  while [ "$dir" != "/" ] && [ "${dir%/}" != "$dir" ]; do dir=${dir%/}; done
  printf '%s' "$dir"
}

prefix=$(trimmed "$1")
share=$(trimmed "$prefix/share")
read=""
[ "$prefix" = /usr ] || [ "$prefix" = /usr/local ] && read=1
[ -n "${HOME:-}" ] && [ "$prefix" = "$(trimmed "$HOME/.local")" ] && read=1
[ -n "${XDG_DATA_HOME:-}" ] && [ "$share" = "$(trimmed "$XDG_DATA_HOME")" ] && read=1
if [ -n "${XDG_DATA_DIRS:-}" ]; then
  rest=$XDG_DATA_DIRS
  while [ -n "$rest" ]; do
    dir=${rest%%:*}
    [ "$dir" = "$rest" ] && rest="" || rest=${rest#*:}
    [ -n "$dir" ] && [ "$share" = "$(trimmed "$dir")" ] && read=1
  done
fi

if [ -n "$read" ]; then
  echo "Installed ZR5 Control into $prefix: it is in the desktop's menu, and $prefix/bin/zr5-control starts it."
else
  echo "Installed ZR5 Control into $prefix. It is not in the desktop's menu: the desktop reads no entries"
  echo "from $share, only from ~/.local/share, /usr/local/share, /usr/share, \$XDG_DATA_HOME and"
  echo "\$XDG_DATA_DIRS. Start it with $prefix/bin/zr5-control"
fi
