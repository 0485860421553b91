#!/usr/bin/env bash
# Runs the browser and tool-server tests (node's test runner) against the built binary.
# Usage: tests/run-node-tests.sh [build-dir]   (relative to the repository, or absolute;
# default build). Installs the npm modules from the lock file first when they are missing or
# older than it.
set -euo pipefail
cd "$(dirname "$0")"
ARG="${1:-build}"
case "$ARG" in
  /*) BUILD_DIR="$(cd "$ARG" && pwd)" ;;
  *) BUILD_DIR="$(cd "../$ARG" && pwd)" ;;
esac
shopt -s nullglob
files=(e2e/*.test.mjs mcp/*.test.mjs)
if [ ${#files[@]} -eq 0 ]; then exit 0; fi
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
CORVALANE_BINARY="$BUILD_DIR/corvalane" node --test --test-concurrency=1 "${files[@]}"
