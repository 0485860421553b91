#!/usr/bin/env bash
# Start-up time of `corvalane run --no-browser` on a migrated database, to the first 200 from
# /healthz (median of ten starts), and the idle server's resident memory.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
DATA=$(mktemp -d)
export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
"$BIN" db-upgrade >/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18421)
times=()
for i in $(seq 1 10); do
  start=$(date +%s%N)
  "$BIN" run --no-browser --port "$PORT" >/dev/null 2>&1 &
  pid=$!
  until curl -fs "http://127.0.0.1:$PORT/healthz" >/dev/null 2>&1; do sleep 0.002; done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  if [ "$i" = 10 ]; then
    sleep 1
    echo "idle RSS: $(grep VmRSS /proc/$pid/status | awk '{print $2, $3}')"
  fi
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up to first /healthz 200, ms: ${sorted[*]}"
echo "median: $(( (sorted[4] + sorted[5]) / 2 )) ms"
rm -rf "$DATA"
