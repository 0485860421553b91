#!/usr/bin/env bash
# The export of a delivery package holding 2 GiB of files (four of 512 MiB, in the page cache)
# against `cp` of the same files followed by `openssl dgst -sha256` of the copies, in the same
# run, alternating, best of ROUNDS each, wall-clock and CPU time. Goal: the export takes at most 1.2 times as long, and the
# server's peak resident memory (VmHWM) stays flat across the exports.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
ROUNDS="${ROUNDS:-3}"
FILE_MIB="${FILE_MIB:-512}"
WORK=$(mktemp -d)
DATA="$WORK/data"
MUSIC="$WORK/music"
OUT="$WORK/out"
mkdir -p "$DATA" "$MUSIC" "$OUT"
JAR="$WORK/cookies"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
BASE="http://127.0.0.1:$PORT"
"$BIN" run --no-browser --port "$PORT" >"$WORK/server.log" 2>&1 &
pid=$!
until curl -fs "$BASE/healthz" >/dev/null 2>&1; do sleep 0.01; done

csrf() { awk '$6 == "corvalane_csrf" {print $7}' "$JAR"; }
post() {  # post PATH FIELD=VALUE... ; prints the Location header
  local path=$1; shift
  local args=(--data-urlencode "csrf_token=$(csrf)")
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  curl -s -b "$JAR" -c "$JAR" -o /dev/null -w '%{redirect_url}' "${args[@]}" "$BASE$path"
}
strip() { local u=$1; echo "${u#"$BASE"}"; }
curl -s -c "$JAR" -o /dev/null "$BASE/setup"
post /setup display_name=Bench username=bench "password=bench password 123" "password_confirm=bench password 123" >/dev/null
PROJECT=$(strip "$(post /projects/new "working_title=Glass Horizon")")

TYPES=(mix master instrumental acapella)
echo "writing $((FILE_MIB * ${#TYPES[@]})) MiB of random files"
for t in "${TYPES[@]}"; do
  openssl rand -out "$MUSIC/$t.wav" $((FILE_MIB * 1048576))
  post "$PROJECT/assets/register" "asset_type=$t" "file_path=$MUSIC/$t.wav" mark_current=on >/dev/null
done
curl -s -b "$JAR" -o /dev/null "$BASE/delivery"
PRESET=$(sqlite3 "$DATA/corvalane.db" "SELECT id FROM delivery_presets WHERE name = 'Client Package'")
cat "$MUSIC"/*.wav >/dev/null

hwm() { awk '/VmHWM/ {print $2}' "/proc/$pid/status"; }
# The server's user and system time in clock ticks (the fields after the parenthesised name).
cpu() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
HWM_BEFORE=$(hwm)
best_export=""
best_base=""
best_cbase=""
best_cexport=""
for round in $(seq 1 "$ROUNDS"); do
  # The baseline: copy, then hash the copies.
  rm -rf "$OUT/base"; mkdir -p "$OUT/base"; sync
  TIMEFORMAT='%R %U %S'
  { time { cp "$MUSIC"/*.wav "$OUT/base/"; openssl dgst -sha256 "$OUT"/base/*.wav >/dev/null; }; } 2>"$WORK/time"
  read -r t_base u_base s_base <"$WORK/time"
  c_base=$(awk -v u="$u_base" -v s="$s_base" 'BEGIN { printf "%.3f", u + s }')

  # The export, timed from the post to its answer.
  rm -rf "$OUT/base"; sync
  PKG=$(strip "$(post /delivery/packages/new "project_id=${PROJECT##*/}" "preset_id=$PRESET" "output_directory=$OUT/export-$round")")
  post "$PKG/generate-manifest" >/dev/null
  post "$PKG/approve" >/dev/null
  cpu_before=$(cpu)
  start=$(now)
  where=$(post "$PKG/execute")
  t_export=$(sub "$(now)" "$start")
  c_export=$(awk -v a="$(cpu)" -v b="$cpu_before" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", (a - b) / hz }')
  case "$where" in *error=*) echo "export failed: $where"; exit 1 ;; esac
  rm -rf "$OUT/export-$round"; sync
  printf 'round %d: cp + openssl dgst %.3f s (cpu %.3f s), export %.3f s (cpu %.3f s)\n' \
    "$round" "$t_base" "$c_base" "$t_export" "$c_export"
  if [ -z "$best_cbase" ] || less "$c_base" "$best_cbase"; then best_cbase=$c_base; fi
  if [ -z "$best_cexport" ] || less "$c_export" "$best_cexport"; then best_cexport=$c_export; fi
  if [ -z "$best_base" ] || less "$t_base" "$best_base"; then best_base=$t_base; fi
  if [ -z "$best_export" ] || less "$t_export" "$best_export"; then best_export=$t_export; fi
done
HWM_AFTER=$(hwm)
ratio=$(awk -v a="$best_export" -v b="$best_base" 'BEGIN { printf "%.3f", a / b }')
printf 'best: cp + openssl dgst %.3f s, export %.3f s, ratio %.2f (goal <= 1.20)\n' "$best_base" "$best_export" "$ratio"
printf 'best cpu time: cp + openssl dgst %.3f s, export %.3f s (on a busy machine the cpu times are the steadier figure)\n' \
  "$best_cbase" "$best_cexport"
echo "server peak RSS (VmHWM): ${HWM_BEFORE} kB before the exports, ${HWM_AFTER} kB after"
