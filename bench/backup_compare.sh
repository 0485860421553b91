#!/usr/bin/env bash
# Times `corvalane backup-create` on a 1 GiB database against `sqlite3 live.db ".backup out.db"`
# on the same file in the same run (best of 3 each, the file in the page cache), and prints the
# ratio. The command also hashes its copy and records it; the shell only copies.
# Usage: bench/backup_compare.sh [corvalane binary] [folder for the temporary data]
set -euo pipefail
BIN="${1:-${CORVALANE_BINARY:-$(dirname "$0")/../build-bench/corvalane}}"
BASE="${2:-${TMPDIR:-/tmp}}"
DATA="$(mktemp -d "$BASE/corvalane-backup-bench-XXXXXX")"
trap 'rm -rf "$DATA"' EXIT
export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false

"$BIN" db-upgrade >/dev/null
echo "filling $DATA/corvalane.db to 1 GiB"
sqlite3 "$DATA/corvalane.db" <<'SQL'
PRAGMA journal_mode=WAL;
CREATE TABLE bench_filler (id INTEGER PRIMARY KEY, payload BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 262144)
INSERT INTO bench_filler (payload) SELECT randomblob(4000) FROM n;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
ls -l "$DATA/corvalane.db" | awk '{printf "database: %.2f GiB\n", $5 / 1073741824}'
cat "$DATA/corvalane.db" >/dev/null

now() { date +%s.%N; }
best() {  # best of three runs of the command, in seconds
  local b="" t0 t1 t
  for _ in 1 2 3; do
    rm -f "$DATA"/backups/*.db "$DATA/shell-copy.db"
    sync
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
shell=$(best sqlite3 "$DATA/corvalane.db" ".backup '$DATA/shell-copy.db'")
ours=$(best "$BIN" backup-create)
printf 'sqlite3 .backup      : %.3f s\n' "$shell"
printf 'corvalane backup-create: %.3f s (copy, SHA-256 and record)\n' "$ours"
printf 'ratio: %.3f\n' "$(echo "$ours / $shell" | bc -l)"
