#!/usr/bin/env bash
# The folder scan against the real server: a cold scan (no hash cache) of 10,000 files totalling
# 2 GiB held in the page cache, compared with
#   find ROOT -type f -print0 | xargs -0 -P 2 openssl dgst -sha256 >/dev/null
# on the same tree in the same run; then a warm rescan of the unchanged tree; and the server's
# peak resident memory during each. Each figure is the best of three runs.
# Usage: bench/scanner_scan.sh [corvalane binary] [folder for the temporary tree]
set -euo pipefail
BIN="${1:-${CORVALANE_BINARY:-$(dirname "$0")/../build/corvalane}}"
BIN="$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")"
WORK="$(mktemp -d "${2:-${TMPDIR:-/tmp}}/corvalane-scan-bench-XXXXXX")"
ROOT="$WORK/music"
DATA="$WORK/data"
JAR="$WORK/cookies"
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "writing 10,000 files (2 GiB) under $ROOT"
python3 - "$ROOT" <<'EOF'
import os, random, sys
root = sys.argv[1]
random.seed(7)
total, count = 2 * 1024**3, 10000
sizes = [random.randint(1, 1000) for _ in range(count)]
scale = total / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
sizes[-1] += total - sum(sizes)
pool = os.urandom(8 * 1024 * 1024)
for i, size in enumerate(sizes):
    folder = os.path.join(root, f"artist_{i % 20:02d}", f"project_{i % 97:02d}")
    os.makedirs(folder, exist_ok=True)
    name = ["Song_MIX_v%d.wav", "Song_MASTER_v%d.wav", "take_%d.flac", "Beat_FL_v%d.flp", "cover_%d.png"][i % 5] % i
    with open(os.path.join(folder, name), "wb") as f:
        f.write(i.to_bytes(8, "little"))
        left, off = size - 8, (i * 7919) % len(pool)
        while left > 0:
            chunk = pool[off:off + min(left, len(pool) - off)]
            f.write(chunk)
            left -= len(chunk)
            off = 0
EOF
find "$ROOT" -type f -print0 | xargs -0 cat >/dev/null  # into the page cache

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -n 1; }

baseline=()
for _ in 1 2 3; do
  t0=$(now)
  find "$ROOT" -type f -print0 | xargs -0 -P 2 openssl dgst -sha256 >/dev/null
  baseline+=("$(echo "$(now) - $t0" | bc -l)")
done

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BASE="http://127.0.0.1:$PORT"
CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false "$BIN" run --no-browser --port "$PORT" \
  >"$WORK/server.log" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -sf "$BASE/healthz" >/dev/null && break; sleep 0.1; done

token() { awk '$6 == "corvalane_csrf" { print $7 }' "$JAR"; }
curl -s -c "$JAR" -b "$JAR" "$BASE/setup" >/dev/null
curl -s -c "$JAR" -b "$JAR" -o /dev/null --data-urlencode "csrf_token=$(token)" -d username=bench \
  -d "password=correct horse battery" -d "password_confirm=correct horse battery" "$BASE/setup"
curl -s -c "$JAR" -b "$JAR" -o /dev/null --data-urlencode "csrf_token=$(token)" --data-urlencode "path=$ROOT" \
  "$BASE/scanner/roots/new"

rss_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$PID/status"; }
reset_peak() { echo 5 >"/proc/$PID/clear_refs" 2>/dev/null || true; }
scan() {
  curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{http_code} %{time_total}' --max-time 600 \
    --data-urlencode "csrf_token=$(token)" "$BASE/scanner/scan"
}
idle_rss=$(rss_kib)

cold=() cold_rss=()
for _ in 1 2 3; do
  rm -f "$DATA/cache/scanner-hashes.bin"
  reset_peak
  read -r code t <<<"$(scan)"
  [ "$code" = 303 ] || { echo "scan answered $code"; exit 1; }
  cold+=("$t")
  cold_rss+=("$(rss_kib)")
done
warm=() warm_rss=()
for _ in 1 2 3; do
  reset_peak
  read -r code t <<<"$(scan)"
  [ "$code" = 303 ] || { echo "scan answered $code"; exit 1; }
  warm+=("$t")
  warm_rss+=("$(rss_kib)")
done
files=$(sqlite3 "$DATA/corvalane.db" "SELECT files_scanned || ' files, ' || findings_count || ' findings' FROM scanner_runs ORDER BY rowid DESC LIMIT 1" 2>/dev/null || echo "?")

b=$(best "${baseline[@]}")
c=$(best "${cold[@]}")
w=$(best "${warm[@]}")
printf 'tree                              : %s\n' "$files"
printf 'find | xargs -P 2 openssl dgst    : %6.3f s (best of 3)\n' "$b"
printf 'cold scan (POST /scanner/scan)    : %6.3f s (best of 3)   ratio %.3f (goal <= 1.1)\n' "$c" "$(echo "$c / $b" | bc -l)"
printf 'warm rescan                       : %6.3f s (best of 3)   (goal < 0.5 s)\n' "$w"
printf 'server peak RSS: idle %d MiB, cold scans %d MiB, warm scans %d MiB\n' "$((idle_rss / 1024))" \
  "$(($(printf '%s\n' "${cold_rss[@]}" | sort -n | tail -n 1) / 1024))" \
  "$(($(printf '%s\n' "${warm_rss[@]}" | sort -n | tail -n 1) / 1024))"
