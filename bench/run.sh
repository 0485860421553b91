#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark programs built in the given build directory, then
# the scripts that measure the real server.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
BUILD_DIR="${1:-build-bench}"
for b in "$BUILD_DIR"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 || echo "(failed: $b)"
done
for s in bench/startup.sh bench/http_load.sh bench/project_page_bench.sh bench/preview_stream.sh bench/hash_compare.sh \
  bench/release_page.sh bench/scanner_scan.sh bench/delivery_export.sh bench/backup_compare.sh bench/mcp_tool_calls.sh; do
  [ -x "$s" ] || continue
  echo "== $s"
  CORVALANE_BINARY="$BUILD_DIR/corvalane" bash "$s" || echo "(failed: $s)"
done
if [ -x bench/frame_pages.sh ]; then
  echo "== bench/frame_pages.sh"
  bash bench/frame_pages.sh "$BUILD_DIR" || echo "(failed: bench/frame_pages.sh)"
fi
