#!/bin/sh
# Builds the Debian package of the program, zr5-control_<version>_<arch>.deb:
# the install under /usr staged from a build folder, stripped as Debian
# ships programs, its dependencies found from the binaries by
# dpkg-shlibdeps, its control file, changelog and copyright from packaging/
# (the version is the project's, written into the build folder by cmake).
# No maintainer scripts: the icon cache and the desktop database are
# refreshed by the triggers of the packages that own them. lintian checks
# the result.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/package.sh [--build DIR] [--output DIR]

Builds the program in its own build folder, build-package (installing the
Debian packages it is missing), and makes the Debian package
zr5-control_<version>_<arch>.deb of it in the clone's top folder; lintian
checks it. Install it with "apt install ./zr5-control_<version>_<arch>.deb",
remove it with "apt remove zr5-control".

--build DIR    packages the program of DIR, a build folder where it is
               built already, instead of building it
--output DIR   puts the package into DIR instead
EOF
}

name=$(basename "$0")
build=""
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --build|--output)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "$name: $1 needs a folder" >&2; exit 2; }
      [ "$1" = --build ] && build=$2 || output=$2
      shift ;;
    *) echo "$name: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
for dir in "$build" "$output"; do
  [ -z "$dir" ] || [ -d "$dir" ] || { echo "$name: no such folder: $dir" >&2; exit 2; }
done
top=$(cd "$(dirname "$0")/.." && pwd)
[ -n "$output" ] && output=$(cd "$output" && pwd) || output=$top

sh "$top/tools/install_deps.sh"
if [ -n "$build" ]; then
  build=$(cd "$build" && pwd)
else
  build=$top/build-package
  # The same layout below /usr as below any other prefix: the run path
  # and the resources' path relative to the program hold for both.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR5_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  ninja -C "$build" zr5-control zr5-app zr5-gl zr5_resources
fi
sources=$build/package/debian
if [ ! -f "$sources/control" ] || [ ! -f "$build/cmake_install.cmake" ]; then
  echo "$name: $build is not a build folder of the program (configure it with cmake first)" >&2
  exit 1
fi
if grep -q '^ZR5_SANITIZE:[A-Z]*=.' "$build/CMakeCache.txt"; then
  echo "$name: $build is a sanitizer build: it is not for installing" >&2
  exit 1
fi

# dpkg's tools work in a folder with debian/ in it, the package's tree in
# debian/zr5-control.
work=$(mktemp -d "${TMPDIR:-/tmp}/zr5-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debian"
cp "$sources/control" "$sources/changelog" "$work/debian/"
root=$work/debian/zr5-control
DESTDIR=$root cmake --install "$build" --prefix /usr --component zr5-control >/dev/null

libs=$root/usr/lib/zr5-control
for file in usr/bin/zr5-control usr/lib/zr5-control/libzr5-app.so usr/lib/zr5-control/libzr5-gl.so \
  usr/share/zr5-control/zr5-firmware-built-in.dat usr/share/applications/zr5-control.desktop; do
  if [ ! -f "$root/$file" ]; then
    echo "$name: the install of $build put no /$file in place: configure it with" >&2
    echo "$name: -DCMAKE_INSTALL_LIBDIR=lib and the default bin and share folders" >&2
    exit 1
  fi
done
runpath=$(readelf -d "$root/usr/bin/zr5-control" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if [ "$runpath" != '$ORIGIN/../lib/zr5-control' ]; then
  echo "$name: the installed program finds its libraries in $runpath, not in /usr/lib/zr5-control" >&2
  exit 1
fi

# As dh_strip and dh_fixperms leave them.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/zr5-control"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$libs/libzr5-app.so" "$libs/libzr5-gl.so"
chmod 0644 "$libs/libzr5-app.so" "$libs/libzr5-gl.so"
doc=$root/usr/share/doc/zr5-control
mkdir -p "$doc"
cp "$sources/copyright" "$doc/copyright"
gzip -9n <"$sources/changelog" >"$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f ! -perm -u+x -exec chmod 0644 {} +

mkdir "$root/DEBIAN"
(
  cd "$work"
  # Its own two libraries carry no version in their names: dpkg-shlibdeps
  # says so, and looks no further for them, as it should.
  dpkg-shlibdeps -Tdebian/zr5-control.substvars "-l$libs" \
    debian/zr5-control/usr/bin/zr5-control debian/zr5-control/usr/lib/zr5-control/*.so 2>shlibdeps.log ||
    { cat shlibdeps.log >&2; exit 1; }
  grep -v "name and version from library name 'libzr5-" shlibdeps.log >&2 || true
  dpkg-gencontrol -pzr5-control -Pdebian/zr5-control -Tdebian/zr5-control.substvars
  cd "$root"
  find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums
)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
version=$(dpkg-parsechangelog -l "$work/debian/changelog" -S Version)
deb=$output/zr5-control_${version}_$(dpkg --print-architecture).deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

echo "lintian $deb:"
lintian --fail-on error "$deb"
echo "Built $deb"
