#!/bin/sh
# Layers only look down: the base library includes nothing of the platform,
# the application never includes a Linux, X11, ALSA or GL header.
usage() {
  cat <<'EOF'
Usage: sh tools/check_layers.sh
Checks that the base library and the application include nothing of the layers above.
EOF
}
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bad=0
for f in platforms/halvorn/src/* platforms/halvorn/pellick/src/*; do
  [ -f "$f" ] || continue
  if grep -nE '#include *"(linux_|orvik_platform|simple_renderer|orui)' "$f"; then echo "base includes upward: $f"; bad=1; fi
done
for f in src/*.* src/*/*.* zr5-base/src/* brannox/src/*; do
  [ -f "$f" ] || continue
  if grep -nE '#include *[<"](X11/|GL/|alsa/|linux_|sys/|unistd|pthread|dlfcn)' "$f"; then echo "application includes the platform: $f"; bad=1; fi
done
[ $bad -eq 0 ] && echo "layer check: ok"
exit $bad
