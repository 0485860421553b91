#!/usr/bin/env bash
# Compares hash_file with `openssl dgst -sha256` on a 2 GiB file held in the page cache and
# prints both throughputs and their ratio.
# Usage: bench/hash_compare.sh [audio_bench binary] [folder for the temporary file]
set -euo pipefail
BIN="${1:-$(dirname "$0")/../build-audio-bench/audio_bench}"
DIR="${2:-${TMPDIR:-/tmp}}"
FILE="$(mktemp "$DIR/corvalane-hash-XXXXXX.bin")"
trap 'rm -f "$FILE"' EXIT

SIZE=$((2 * 1024 * 1024 * 1024))
echo "writing $FILE (2 GiB)"
head -c "$SIZE" /dev/urandom >"$FILE"
cat "$FILE" >/dev/null  # warm the page cache
cat "$FILE" >/dev/null

now() { date +%s.%N; }
best_openssl=""
for _ in 1 2 3; do
  t0=$(now)
  openssl dgst -sha256 "$FILE" >/dev/null
  t1=$(now)
  t=$(echo "$t1 - $t0" | bc -l)
  if [ -z "$best_openssl" ] || [ "$(echo "$t < $best_openssl" | bc -l)" = 1 ]; then best_openssl=$t; fi
done
openssl_mbs=$(echo "$SIZE / $best_openssl / 1048576" | bc -l)

# Wall-clock throughput of each of three repetitions; the best one counts, as for openssl.
json=$(CORVALANE_BENCH_HASH_FILE="$FILE" "$BIN" --benchmark_filter='^BM_HashFile' --benchmark_repetitions=3 \
  --benchmark_format=json 2>/dev/null)
ours_bps=$(printf '%s' "$json" | sed -n 's/.*"bytes_per_second": *\([0-9.eE+-]*\).*/\1/p' |
  while read -r v; do printf '%.0f\n' "$v"; done | sort -n | tail -n 1)
ours_mbs=$(echo "$ours_bps / 1048576" | bc -l)

printf 'openssl dgst -sha256 : %8.1f MiB/s (best of 3: %.3f s)\n' "$openssl_mbs" "$best_openssl"
printf 'hash_file            : %8.1f MiB/s\n' "$ours_mbs"
printf 'ratio hash_file/openssl: %.3f\n' "$(echo "$ours_mbs / $openssl_mbs" | bc -l)"
