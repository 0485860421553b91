#!/usr/bin/env bash
# Streams a 2 GiB (sparse) WAV through GET /asset-versions/{id}/preview with curl and reports the
# throughput and the server's resident memory (VmRSS) before and while it runs, sampled every
# 50 ms; then the same for a 256 MiB range from the middle. The goal: memory stays flat, well
# under 40 MiB, whatever the size of the file. The big file is deleted at the end.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
SIZE="${SIZE:-2G}"
WORK=$(mktemp -d)
DATA="$WORK/data"
ROOT="$WORK/root"
mkdir -p "$DATA" "$ROOT"
JAR="$WORK/cookies"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
export CORVALANE_SCANNER_ROOTS="[\"$ROOT\"]"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18432)
BASE="http://127.0.0.1:$PORT"
"$BIN" run --no-browser --port "$PORT" >"$WORK/server.log" 2>&1 &
pid=$!
until curl -fs "$BASE/healthz" >/dev/null 2>&1; do sleep 0.01; done

curl -s -c "$JAR" -o /dev/null "$BASE/setup"
CSRF=$(awk '$6 == "corvalane_csrf" {print $7}' "$JAR")
post() {
  local path=$1; shift
  local args=(--data-urlencode "csrf_token=$CSRF")
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  curl -s -b "$JAR" -c "$JAR" -o /dev/null -w '%{redirect_url}' "${args[@]}" "$BASE$path"
}
post /setup display_name=Bench username=bench "password=bench password 123" "password_confirm=bench password 123" >/dev/null
PROJECT=$(post /projects/new "working_title=Stream test")
PROJECT=${PROJECT#"$BASE"}

BIG="$ROOT/big_master.wav"
truncate -s "$SIZE" "$BIG"
bytes=$(stat -c %s "$BIG")
echo "registering a $bytes-byte sparse file (hashing it takes a moment) ..."
post "$PROJECT/assets/register" asset_type=master "file_path=$BIG" mark_current=on >/dev/null
VERSION=$(curl -s -b "$JAR" "$BASE$PROJECT" | grep -o '/asset-versions/[0-9a-f-]*/preview' | head -1)
[ -n "$VERSION" ] || { echo "no preview link on the project page"; exit 1; }
URL="$BASE$VERSION"

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
measure() {  # measure LABEL [curl args...]
  local label=$1; shift
  local before peak now
  before=$(rss_kib); peak=$before
  curl -s -b "$JAR" -o /dev/null -w '%{http_code} %{size_download} %{speed_download}\n' "$@" "$URL" >"$WORK/curl.out" &
  local cpid=$!
  while kill -0 "$cpid" 2>/dev/null; do
    now=$(rss_kib); [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.05
  done
  wait "$cpid"
  read -r code size speed <"$WORK/curl.out"
  awk -v l="$label" -v c="$code" -v s="$size" -v sp="$speed" -v b="$before" -v p="$peak" 'BEGIN {
    printf "%s: status %s, %.0f MiB in, %.0f MiB/s; server RSS before %.1f MiB, peak while streaming %.1f MiB\n",
      l, c, s / 1048576, sp / 1048576, b / 1024, p / 1024 }'
}
measure "whole file"
half=$((bytes / 2))
measure "range of 256 MiB from the middle" -H "Range: bytes=$half-$((half + 268435455))"
measure "whole file again"
