#!/usr/bin/env bash
# Builds libmicrohttpd as a static library without HTTPS into .deps/, where CMake looks for it
# first. Both servers speak plain HTTP (loopback, or the local network in LAN mode), yet the
# distribution's shared library links GnuTLS and the eight libraries behind it: loading and
# initialising those was a quarter to a third of the time from start to the first answer.
#
# The source is Debian's own (the same upstream release and patches as bookworm's libmicrohttpd12),
# from the Debian archive; both files are checked against the SHA-256 sums below (those of
# bookworm's source index, whose release file Debian signs) before anything in them is unpacked or
# run. Only what the servers use is built: no TLS, digest or basic
# authentication, POST processor or protocol upgrade.
#
# Quick and silent when the library is already built. Exits non-zero when it cannot be built
# (no network, say); CMake then links the distribution's shared library instead.
set -euo pipefail
cd "$(dirname "$0")/.."

VERSION=0.9.75
REVISION=6
ORIG_SHA256=796e7e217a4802679fcac667a4e98501c53185dcf50ca0583870e84192620131
DEBIAN_SHA256=566c247bfbf67e20858705ae695f58db747d50ed8512f2bc46a28bef9086e5af
MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
POOL="$MIRROR/pool/main/libm/libmicrohttpd"
PREFIX="$PWD/.deps/libmicrohttpd-$VERSION-$REVISION"

# A security update of the distribution's package is not taken up by itself: say so.
installed=$(dpkg-query -W -f='${Version}' libmicrohttpd-dev 2>/dev/null || true)
if [ -n "$installed" ] && [ "$installed" != "$VERSION-$REVISION" ]; then
  echo "note: Debian's libmicrohttpd is $installed, .deps/ has $VERSION-$REVISION; update VERSION, REVISION and the sums in $0" >&2
fi

if [ -f "$PREFIX/lib/libmicrohttpd.a" ] && [ -f "$PREFIX/include/microhttpd.h" ]; then
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fetch() {  # fetch FILE SHA256
  curl -fsS --retry 3 --connect-timeout 20 -o "$WORK/$1" "$POOL/$1"
  echo "$2  $WORK/$1" | sha256sum --check --quiet --strict
}
echo "Building libmicrohttpd $VERSION-$REVISION without HTTPS into .deps/"
fetch "libmicrohttpd_$VERSION.orig.tar.xz" "$ORIG_SHA256"
fetch "libmicrohttpd_$VERSION-$REVISION.debian.tar.xz" "$DEBIAN_SHA256"
tar -xJf "$WORK/libmicrohttpd_$VERSION.orig.tar.xz" -C "$WORK"
tar -xJf "$WORK/libmicrohttpd_$VERSION-$REVISION.debian.tar.xz" -C "$WORK"
SRC="$WORK/libmicrohttpd-$VERSION"
# Debian's patches, in the order of its series file (comments and blank lines skipped).
grep -v -e '^#' -e '^[[:space:]]*$' "$WORK/debian/patches/series" | while read -r p; do
  patch -s -p1 -d "$SRC" < "$WORK/debian/patches/$p"
done

# The distribution's hardening flags, as Debian builds the library with.
CFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS 2>/dev/null || echo -O2 -g)"
CPPFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS 2>/dev/null || true)"
(
  cd "$SRC"
  ./configure --quiet --prefix="$PREFIX.partial" --disable-shared --enable-static --with-pic \
    --disable-https --without-gnutls --disable-dauth --disable-postprocessor --disable-httpupgrade \
    --disable-doc --disable-examples --disable-curl --disable-nls \
    CFLAGS="$CFLAGS" CPPFLAGS="$CPPFLAGS" >/dev/null
  make -s -j "$(nproc 2>/dev/null || echo 2)" -C src/microhttpd >/dev/null
  make -s -C src/microhttpd install >/dev/null
  make -s -C src/include install >/dev/null
)
rm -rf "$PREFIX"
mv "$PREFIX.partial" "$PREFIX"
