#!/usr/bin/env bash
# The web frame before and after a change, back to back on the same machine: bench/frame_pages.sh
# against two build directories, both beside the same bare cpp-httplib server (the before
# build's), so that its line shows how much the machine itself moved between the runs.
#
#   bench/frame_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROUNDS]
#
# ROUNDS (default 1) repeats the pair, before then after, to see the spread.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROUNDS]" >&2
  exit 2
fi
BEFORE=$1
AFTER=$2
ROUNDS=${3:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
export BARE_SERVER="${BARE_SERVER:-$BEFORE/bare_httplib_server}"
echo "before: $BEFORE"
echo "after:  $AFTER"
echo "reference: $BARE_SERVER; $(nproc) cores; $(uptime | sed 's/^ *//')"
for r in $(seq 1 "$ROUNDS"); do
  [ "$ROUNDS" = 1 ] || echo "== round $r"
  bash "$HERE/frame_pages.sh" "$BEFORE" before
  bash "$HERE/frame_pages.sh" "$AFTER" after
done
