#!/usr/bin/env bash
# GET /releases/{id} under wrk (2 threads, 16 connections, 10 s) for a streaming single whose
# checklist holds all thirty results. Goal: at least 3,000 requests/s with p99 under 10 ms.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
DURATION="${DURATION:-10s}"
WORK=$(mktemp -d)
DATA="$WORK/data"
mkdir -p "$DATA"
JAR="$WORK/cookies"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18433)
BASE="http://127.0.0.1:$PORT"
"$BIN" run --no-browser --port "$PORT" >"$WORK/server.log" 2>&1 &
pid=$!
until curl -fs "$BASE/healthz" >/dev/null 2>&1; do sleep 0.01; done

curl -s -c "$JAR" -o /dev/null "$BASE/setup"
CSRF=$(awk '$6 == "corvalane_csrf" {print $7}' "$JAR")
post() {  # post PATH FIELD=VALUE... ; prints the Location header
  local path=$1; shift
  local args=(--data-urlencode "csrf_token=$CSRF")
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  curl -s -b "$JAR" -c "$JAR" -o /dev/null -w '%{redirect_url}' "${args[@]}" "$BASE$path"
}
post /setup display_name=Bench username=bench "password=bench password 123" "password_confirm=bench password 123" >/dev/null
PROJECT=$(post /projects/new "working_title=Night Drive" genre=Synthwave)
PROJECT_ID=${PROJECT##*/}
RELEASE=$(post /releases/new "project_id=$PROJECT_ID" "title=Night Drive" release_type=streaming_single)
URL="$RELEASE"
[ "${URL#http}" != "$URL" ] || URL="$BASE$URL"
size=$(curl -s -b "$JAR" -o /dev/null -w '%{size_download}' "$URL")
echo "release page: $size bytes"
COOKIE=$(awk '$6 == "corvalane_session" {print "corvalane_session=" $7}' "$JAR")
wrk -t2 -c16 -d"$DURATION" --latency -H "Cookie: $COOKIE" "$URL" | grep -E "Requests/sec|Latency|99%|50%|Non-2xx"
