#!/usr/bin/env bash
# Runs the browser and tool-server tests (node's test runner) against the built binary.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR="$(cd "../${1:-build}" && pwd)"
shopt -s nullglob
files=(e2e/*.test.mjs mcp/*.test.mjs)
if [ ${#files[@]} -eq 0 ]; then exit 0; fi
CORVALANE_BINARY="$BUILD_DIR/corvalane" node --test --test-concurrency=1 "${files[@]}"
