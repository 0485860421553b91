#!/usr/bin/env bash
# Installs the Debian packages and npm modules that building, running and testing need.
# Quick and silent when everything is already present; runs apt-get update only when
# something must be installed.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git curl xz-utils
  libmicrohttpd-dev libcpp-httplib-dev libkainjow-mustache-dev nlohmann-json3-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libargon2-dev argon2 libssl-dev
  libtomlplusplus-dev libqrencode-dev libpng-dev libtag1-dev
  libcli11-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ffmpeg sox zbar-tools
  desktop-file-utils
  chromium
)
# Node.js and npm drive the browser and tool-server tests; Debian's packages only where no
# node is installed already (they conflict with other Node.js installs).
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi
# Only wanted for on-demand benchmarks; installed when asked for.
if [ "${WITH_BENCH:-0}" = 1 ]; then PACKAGES+=(wrk hyperfine); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# libmicrohttpd without HTTPS, static; CMake falls back to the shared library without it.
if ! bash scripts/build-microhttpd.sh; then
  echo "warning: libmicrohttpd could not be built into .deps/; the distribution's shared library is linked instead" >&2
fi

# Browser and tool-server test clients, pinned by the lock file.
if [ "${SKIP_NPM:-0}" != 1 ] && [ -f tests/package.json ]; then
  if [ ! -d tests/node_modules ] || [ tests/package-lock.json -nt tests/node_modules/.package-lock.json ]; then
    (cd tests && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
