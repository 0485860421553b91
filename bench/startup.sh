#!/usr/bin/env bash
# Start-up time of `corvalane run --no-browser` on a migrated database, to the first 200 from
# /healthz (median of ten starts), and the idle server's resident memory. With BARE_SERVER (a
# bare_httplib_server binary; by default the one beside the corvalane binary, when there is one),
# the bare server is started the same way, ten times, and the ratio of the medians is printed.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
BARE="${BARE_SERVER:-$(dirname "$BIN")/bare_httplib_server}"
DATA=$(mktemp -d)
export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
"$BIN" db-upgrade >/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18421)

median_ms() {  # median_ms LABEL COMMAND...: ten starts to the first /healthz 200; prints the median
  local label=$1 times=() start end pid sorted
  shift
  for i in $(seq 1 10); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    pid=$!
    until curl -fs "http://127.0.0.1:$PORT/healthz" >/dev/null 2>&1; do sleep 0.002; done
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    if [ "$i" = 10 ]; then
      sleep 1
      echo "$label idle RSS: $(grep VmRSS /proc/$pid/status | awk '{print $2, $3}')" >&2
    fi
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "$label start-up to first /healthz 200, ms: ${sorted[*]}" >&2
  echo $(( (sorted[4] + sorted[5]) / 2 ))
}

echo "load: $(uptime | sed 's/.*load average: //')"
ours=$(median_ms corvalane "$BIN" run --no-browser --port "$PORT")
echo "median: $ours ms"
if [ -x "$BARE" ]; then
  bare=$(median_ms bare "$BARE" "$PORT")
  echo "bare server median: $bare ms; ratio $(awk -v a="$ours" -v b="$bare" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}')"
fi
rm -rf "$DATA"
