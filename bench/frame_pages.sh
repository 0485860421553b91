#!/usr/bin/env bash
# Throughput and latency of the web frame under load: the signed-in "/" and "/projects" pages, a
# project page and the other page areas, "/login" and "/healthz" of the real server, beside a bare
# cpp-httplib server's /healthz measured in the same run, first and once more last (wrk on
# loopback, 2 threads, 16 connections, 10 s per target).
#
#   bench/frame_pages.sh BUILD_DIR [LABEL]
#
# BUILD_DIR holds `corvalane` and, from a build with CORVALANE_BENCH=ON, `bare_httplib_server`
# (or set BARE_SERVER to another one, so that two builds can be compared against the very same
# reference). The administrator is created through the /setup form and about 50 projects are
# seeded through the artist and project forms of a fresh data directory. Prints one line per
# target and the servers' resident memory afterwards. Each page is also compared with the bare
# server sending a body of the page's size ("same size": the page's req/s over that figure), which
# shows how much of the gap to /healthz is the cost of the bytes alone. DURATION, THREADS,
# CONNECTIONS and PROJECTS change the defaults; ONLY=REGEX measures only the targets whose name
# matches (the bare /healthz always runs); SIZED=0 skips the same-size runs; HOLD=FILE seeds,
# writes the address and cookie to FILE and keeps the server running for a profiler instead of
# measuring.
set -euo pipefail

usage() { echo "usage: $0 BUILD_DIR [LABEL]" >&2; exit 2; }
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
BUILD_DIR=$1
LABEL=${2:-$(basename "$BUILD_DIR")}
BIN="$BUILD_DIR/corvalane"
BARE="${BARE_SERVER:-$BUILD_DIR/bare_httplib_server}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-2}"
CONNECTIONS="${CONNECTIONS:-16}"
PROJECTS="${PROJECTS:-50}"
ONLY="${ONLY:-}"
SIZED="${SIZED:-1}"
ARTISTS=5

[ -x "$BIN" ] || { echo "no corvalane binary in $BUILD_DIR" >&2; exit 1; }
[ -x "$BARE" ] || { echo "no bare server at $BARE (build with -DCORVALANE_BENCH=ON or set BARE_SERVER)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (WITH_BENCH=1 bash scripts/install-deps.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
JAR="$WORK/cookies"
app_pid=""
bare_pid=""
stop() {  # stop PID: ends one process this script started
  if [ -n "$1" ]; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  local rc=$?
  if [ "$rc" != 0 ] && [ -s "$WORK/server.log" ]; then
    echo "-- end of the server's output:" >&2
    tail -n 20 "$WORK/server.log" >&2
  fi
  stop "$app_pid"
  stop "$bare_pid"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two free loopback ports, taken while both are held so that they differ.
read -r APP_PORT BARE_PORT < <(python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
BASE="http://127.0.0.1:$APP_PORT"
BARE_BASE="http://127.0.0.1:$BARE_PORT"

wait_ready() {  # wait_ready URL PID: until URL answers 200, for at most 20 s
  for _ in $(seq 1 400); do
    curl -fs -o /dev/null "$1" && return 0
    kill -0 "$2" 2>/dev/null || { echo "the server for $1 exited" >&2; return 1; }
    sleep 0.05
  done
  echo "no answer from $1" >&2
  return 1
}

mkdir -p "$WORK/data"
CORVALANE_DATA_DIR="$WORK/data" CORVALANE_OPEN_BROWSER=false \
  "$BIN" run --no-browser --port "$APP_PORT" >"$WORK/server.log" 2>&1 &
app_pid=$!
"$BARE" "$BARE_PORT" >"$WORK/bare.log" 2>&1 &
bare_pid=$!
wait_ready "$BASE/healthz" "$app_pid"
wait_ready "$BARE_BASE/healthz" "$bare_pid"

# The administrator, through the real set-up form: the token from the page, the cookies in the jar.
csrf_from() {  # csrf_from PATH: the form token of a page
  curl -s -b "$JAR" -c "$JAR" "$BASE$1" | grep -o 'name="csrf_token" value="[^"]*"' | head -n1 | sed 's/.*value="//; s/"$//'
}
CSRF=$(csrf_from /setup)
[ -n "$CSRF" ] || { echo "no form token on /setup" >&2; exit 1; }
post() {  # post PATH FIELD=VALUE...: prints the status code
  local path=$1; shift
  local args=(--data-urlencode "csrf_token=$CSRF")
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  curl -s -b "$JAR" -c "$JAR" -o /dev/null -w '%{http_code}' "${args[@]}" "$BASE$path"
}
expect_redirect() {  # expect_redirect WHAT CODE
  case "$2" in 30[0-9]) ;; *) echo "$1 answered $2, not a redirect" >&2; exit 1 ;; esac
}
expect_redirect "set-up" "$(post /setup display_name=Bench username=bench "password=bench password 123" \
  "password_confirm=bench password 123")"
# Every cookie the server set (form token and session), as one header for wrk.
COOKIE=$(awk -F'\t' 'NF >= 7 && ($1 !~ /^#/ || $1 ~ /^#HttpOnly_/) {printf "%s%s=%s", sep, $6, $7; sep="; "}' "$JAR")
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $COOKIE" "$BASE/")" = 200 ] ||
  { echo "not signed in after set-up" >&2; exit 1; }

# The catalogue, through the artist and project forms.
CSRF=$(csrf_from /projects/new)
for i in $(seq 1 "$ARTISTS"); do
  expect_redirect "new artist" "$(post /artists/new "name=Bench Artist $i")"
done
mapfile -t artist_ids < <(curl -s -b "$JAR" "$BASE/artists" | grep -o 'artist_id=[0-9a-fA-F-]*' | cut -d= -f2 | sort -u)
[ "${#artist_ids[@]}" = "$ARTISTS" ] || { echo "expected $ARTISTS artists, found ${#artist_ids[@]}" >&2; exit 1; }
genres=(Synthwave House Techno Ambient "Hip-Hop" Pop "Drum and Bass")
keys=("A minor" "C major" "F# minor" "E minor" "D major" "G minor")
for i in $(seq 1 "$PROJECTS"); do
  expect_redirect "new project" "$(post /projects/new "working_title=Bench Project $i" \
    "artist_id=${artist_ids[$((i % ARTISTS))]}" "genre=${genres[$((i % ${#genres[@]}))]}" \
    "bpm=$((80 + i % 90))" "musical_key=${keys[$((i % ${#keys[@]}))]}")"
done
listed=$(curl -s -H "Cookie: $COOKIE" "$BASE/projects" | grep -o 'href="/projects/[0-9a-fA-F-]\{36\}"' | sort -u | wc -l)
first_page=$(( PROJECTS < 100 ? PROJECTS : 100 ))  # the list shows 100 projects a page
[ "$listed" = "$first_page" ] || { echo "/projects lists $listed projects, expected $first_page" >&2; exit 1; }

if [ -n "${HOLD:-}" ]; then  # HOLD=FILE: write the address and cookie there and keep serving (for perf)
  printf 'BASE=%s\nCOOKIE=%q\nPID=%s\n' "$BASE" "$COOKIE" "$app_pid" >"$HOLD"
  echo "serving at $BASE (pid $app_pid); details in $HOLD; stop with Ctrl-C"
  wait "$app_pid"
  exit 0
fi

ms() {  # ms VALUE: a wrk duration (us, ms, s, m) in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    f = (u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : (u == "m") ? 60000 : -1
    if (f < 0) printf "?"; else printf "%.3f", n * f }'
}
bare_rps=""
run_wrk() {  # run_wrk URL: sets rps, p50, p99 and errors from one wrk run
  local out non2xx sock
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -H "Cookie: $COOKIE" "$1")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $NF}' <<<"$out")
  sock=$(awk '/Socket errors:/ {gsub(/,/, ""); print $4 + $6 + $8 + $10}' <<<"$out")
  errors=$(( ${non2xx:-0} + ${sock:-0} ))
}
measure() {  # measure NAME URL [sized]: one line; "sized" adds the bare server sending the page's size
  local name=$1 url=$2 size ratio same="-" rps p50 p99 errors
  if [ -n "$ONLY" ] && [ -n "$bare_rps" ] && ! [[ $name =~ $ONLY ]]; then return 0; fi
  size=$(curl -s -o /dev/null -w '%{size_download}' -H "Cookie: $COOKIE" "$url")
  if [ "${3:-}" = sized ] && [ "$SIZED" = 1 ]; then
    run_wrk "$BARE_BASE/bytes/$size"
    same=$rps
  fi
  run_wrk "$url"
  [ -n "$bare_rps" ] || bare_rps=$rps
  ratio=$(awk -v a="$rps" -v b="$bare_rps" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')
  [ "$same" = "-" ] || same=$(awk -v a="$rps" -v b="$same" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')
  printf '%-8s %-18s %10.0f %8s %9s %9s %7s %8s %9s\n' "$LABEL" "$name" "$rps" "$ratio" "$p50" "$p99" "$errors" "$size" "$same"
}
rss() { awk '/^VmRSS:/ {print $2, $3}' "/proc/$1/status"; }

echo "load before: $(uptime | sed 's/.*load average: //')"
printf '%-8s %-18s %10s %8s %9s %9s %7s %8s %9s\n' label target 'req/s' 'vs bare' 'p50 ms' 'p99 ms' errors bytes \
  'same size'
measure "bare /healthz" "$BARE_BASE/healthz"
measure "/healthz" "$BASE/healthz"
measure "/login" "$BASE/login"
measure "/ (signed in)" "$BASE/" sized
measure "/projects ($PROJECTS)" "$BASE/projects" sized
measure "/artists" "$BASE/artists" sized
PROJECT_PATH=$(curl -s -H "Cookie: $COOKIE" "$BASE/projects" | grep -o 'href="/projects/[0-9a-fA-F-]\{36\}"' | sed -n 1p | cut -d'"' -f2)
measure "a project page" "$BASE$PROJECT_PATH" sized
for path in /releases /calendar /analytics /marketing /delivery /scanner /settings "/search?q=Bench"; do
  measure "$path" "$BASE$path" sized
done
# The reference once more: how far the machine's own speed moved while the pages were measured.
ONLY="" measure "bare again" "$BARE_BASE/healthz"
echo "load after: $(uptime | sed 's/.*load average: //')"
echo "RSS after load: corvalane $(rss "$app_pid"), bare server $(rss "$bare_pid")"
sleep 3  # the server hands memory back after a second without requests
echo "RSS 3 s later: corvalane $(rss "$app_pid"), bare server $(rss "$bare_pid")"
