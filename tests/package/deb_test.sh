#!/usr/bin/env bash
# Builds the Debian package from the build directory, unpacks it into a temporary folder (no
# installation) and runs both programs from there; the desktop entry must pass validation.
# Usage: tests/package/deb_test.sh <build-dir>
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$BUILD_DIR" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/out/*.deb)"
dpkg-deb -x "$deb" "$work/root"
echo "package: $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
# The shared libraries the programs still load (TagLib among them) are recorded as dependencies.
dpkg-deb -f "$deb" Depends | grep -q 'libtag1' || { echo "no library dependencies recorded"; exit 1; }

bin="$work/root/usr/bin"
cd "$work"
"$bin/corvalane" --help | grep -q 'demo-load'
out="$(CORVALANE_DATA_DIR="$work/data" "$bin/corvalane" db-upgrade)"
[ "$out" = "Database at $work/data/corvalane.db is up to date." ] || { echo "db-upgrade said: $out"; exit 1; }
CORVALANE_DATA_DIR="$work/data" "$bin/corvalane-desktop" db-current | grep -q 'head'
test -x "$bin/corvalane-desktop"

desktop-file-validate "$work/root/usr/share/applications/corvalane.desktop"
grep -q '^Exec=corvalane-desktop$' "$work/root/usr/share/applications/corvalane.desktop"
for f in icons/hicolor/scalable/apps/corvalane.svg icons/hicolor/512x512/apps/corvalane.png \
         doc/corvalane/examples/config.example.toml; do
  test -f "$work/root/usr/share/$f" || { echo "missing /usr/share/$f"; exit 1; }
done
echo "package ok"
