#!/usr/bin/env bash
# Requests per second and latency of GET /healthz, GET /login and the signed-in GET / at 16
# connections (wrk on loopback), then the server's resident memory.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
DATA=$(mktemp -d)
JAR="$DATA/cookies.txt"
export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
PORT=18431
"$BIN" run --no-browser --port "$PORT" >/dev/null 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$DATA"' EXIT
until curl -fs "http://127.0.0.1:$PORT/healthz" >/dev/null; do sleep 0.05; done
BASE="http://127.0.0.1:$PORT"
# Set up the administrator; the session cookie lands in the jar.
curl -s -c "$JAR" -b "$JAR" "$BASE/setup" >/dev/null
CSRF=$(awk '$6 == "corvalane_csrf" {print $7}' "$JAR")
curl -s -c "$JAR" -b "$JAR" -o /dev/null \
  --data-urlencode "csrf_token=$CSRF" --data-urlencode "display_name=Bench" --data-urlencode "username=bench" \
  --data-urlencode "password=bench-password-123" --data-urlencode "password_confirm=bench-password-123" "$BASE/setup"
SESSION=$(awk '$6 == "corvalane_session" {print $7}' "$JAR")
[ -n "$SESSION" ] || { echo "could not sign in"; exit 1; }
COOKIE="corvalane_csrf=$CSRF; corvalane_session=$SESSION"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $COOKIE" "$BASE/")
echo "signed-in GET / answers $code"
for path in /healthz /login /; do
  echo "== GET $path"
  wrk -t2 -c16 -d10s --latency -H "Cookie: $COOKIE" "$BASE$path" | grep -E 'Requests/sec|Latency|99%|Non-2xx'
done
echo "RSS after load: $(grep VmRSS /proc/$pid/status | awk '{print $2, $3}')"
