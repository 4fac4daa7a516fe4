#!/bin/sh
# Installs the Debian packages of tools/packages.txt that are missing.
set -e
usage() {
  cat <<'EOF'
Usage: sh tools/install_deps.sh
Installs the Debian packages of tools/packages.txt that are missing (with sudo
when not root).
EOF
}
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "$(basename "$0"): unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
here=$(dirname "$0")
missing=""
for p in $(grep -v '^#' "$here/packages.txt"); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
# Where they cannot be installed, one line says which are missing and why.
cannot() {
  echo "$(basename "$0"): missing Debian packages:$missing ($1)" >&2
  exit 1
}
command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
  cannot "no dpkg-query or apt-get here: install them by hand"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || cannot "not root and no sudo: install them as root"
  sudo=sudo
fi
echo "Installing:$missing"
$sudo apt-get update -qq || cannot "apt-get update failed"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing ||
  cannot "apt-get install failed"
