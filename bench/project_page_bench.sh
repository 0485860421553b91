#!/usr/bin/env bash
# Time to first byte of GET /projects/{id} for a project with 100 asset versions (10 slots of 10,
# each a real WAV inside a scanner root, so the page also plays one), 50 contributors, 20 rights
# shares and 20 clearances. Seeds through the real forms, then fetches the page repeatedly over
# one keep-alive connection and reports the median and the 90th percentile. LOAD=PATH measures
# while wrk (8 connections) loads that page of the same server, signed in; HOLD=FILE seeds,
# writes the page's address and cookies to FILE and keeps the server running for a profiler.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
REQUESTS="${REQUESTS:-300}"
WORK=$(mktemp -d)
DATA="$WORK/data"
ROOT="$WORK/root"
mkdir -p "$DATA" "$ROOT"
JAR="$WORK/cookies"
pid=""
load_pid=""
cleanup() {
  if [ -n "$load_pid" ]; then kill -TERM "$load_pid" 2>/dev/null || true; wait "$load_pid" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
export CORVALANE_SCANNER_ROOTS="[\"$ROOT\"]"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18431)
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
# Signing in binds the form token to the new session: read it again.
CSRF=$(awk '$6 == "corvalane_csrf" {print $7}' "$JAR")

PROJECT=$(post /projects/new "working_title=Night Drive" genre=Synthwave bpm=104 "musical_key=A minor")
PROJECT=${PROJECT#"$BASE"}
echo "seeding $PROJECT ..."

types=(mix master instrumental acapella clean_version no_drums_version no_vocals_version stems lyrics other)
for t in "${types[@]}"; do
  for v in $(seq 1 10); do
    f="$ROOT/NightDrive_${t}_v$(printf '%02d' "$v").wav"
    sox -q -n -r 44100 -c 2 -b 16 "$f" synth 0.2 sine 440
    post "$PROJECT/assets/register" "asset_type=$t" "file_path=$f" mark_current=on >/dev/null
  done
done
roles=(writer producer performer publisher engineer)
for i in $(seq 1 50); do
  post "$PROJECT/contributors/new" "name=Contributor $i" "role=${roles[$((i % 5))]}" "email=c$i@example.test" >/dev/null
done
for i in $(seq 1 20); do
  if [ $((i % 2)) = 0 ]; then type=master; else type=composition; fi
  post "$PROJECT/rights-shares/new" "holder_name=Holder $i" "share_type=$type" percentage=10 confirmed=on >/dev/null
done
for i in $(seq 1 20); do
  post "$PROJECT/clearances/new" "description=Sample $i from an old record" clearance_type=sample >/dev/null
done

URL="$BASE$PROJECT"
if [ -n "${HOLD:-}" ]; then  # HOLD=FILE: write the page's address and the cookie jar's path, keep serving
  cp "$JAR" "$HOLD.cookies"
  printf 'URL=%s\nJAR=%s\nPID=%s\n' "$URL" "$HOLD.cookies" "$pid" >"$HOLD"
  echo "serving $URL (pid $pid); details in $HOLD"
  wait "$pid"
  exit 0
fi
size=$(curl -s -b "$JAR" -o /dev/null -w '%{size_download}' "$URL")
echo "page size: $size bytes"
# Warm-up, then one curl process with the URL repeated: one connection, kept alive.
args=()
for _ in $(seq 1 20); do args+=(-o /dev/null "$URL"); done
curl -s -b "$JAR" -o /dev/null "${args[@]}"
if [ -n "${LOAD:-}" ]; then
  command -v wrk >/dev/null || { echo "wrk is missing (WITH_BENCH=1 bash scripts/install-deps.sh)" >&2; exit 1; }
  cookie=$(awk -F'\t' 'NF >= 7 && ($1 !~ /^#/ || $1 ~ /^#HttpOnly_/) {printf "%s%s=%s", sep, $6, $7; sep="; "}' "$JAR")
  wrk -t1 -c8 -d120s -H "Cookie: $cookie" "$BASE$LOAD" >/dev/null &
  load_pid=$!
  sleep 1
  echo "while wrk loads $LOAD with 8 connections:"
fi
args=()
for _ in $(seq 1 "$REQUESTS"); do args+=(-o /dev/null "$URL"); done
times=$(curl -s -b "$JAR" -w '%{time_starttransfer}\n' "${args[@]}" | sort -n)
median=$(echo "$times" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
p90=$(echo "$times" | awk '{a[NR]=$1} END {print a[int(NR*0.9)]}')
awk -v m="$median" -v p="$p90" -v n="$REQUESTS" \
  'BEGIN {printf "project page, %d requests: median %.2f ms, p90 %.2f ms (time to first byte, goal < 5 ms)\n", n, m * 1000, p * 1000}'
