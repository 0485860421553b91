#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs
# each for the given number of seconds (default 60).
# Usage: tests/fuzz/run-fuzzers.sh [seconds] [target...]   (targets: filename_parser wav_header
# byte_range form_parser csv_reader jsonrpc; all when none is named)
# Build output and the growing corpora go to $FUZZ_OUT (default build-fuzz in the repository);
# the seed corpora in tests/fuzz are only read.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_PER_TARGET="${1:-60}"
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then TARGETS=(filename_parser wav_header byte_range form_parser csv_reader jsonrpc); fi
OUT="${FUZZ_OUT:-build-fuzz}"
mkdir -p "$OUT"

CXX="${CXX_FUZZ:-clang++}"
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I src)

for target in "${TARGETS[@]}"; do
  case "$target" in
    filename_parser) sources=(src/scanners/filename_parser.cpp src/core/time.cpp) ;;
    wav_header) sources=(src/audio/wav_header.cpp src/audio/user_file.cpp) ;;
    byte_range) sources=(src/web/byte_range.cpp) ;;
    form_parser) sources=(src/web/form_parser.cpp src/web/message.cpp) ;;
    csv_reader) sources=(src/core/csv.cpp) ;;
    jsonrpc) sources=(src/mcp/jsonrpc.cpp) ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
  echo "building fuzz_$target"
  "$CXX" "${FLAGS[@]}" "tests/fuzz/fuzz_$target.cpp" "${sources[@]}" -o "$OUT/fuzz_$target"
done

status=0
for target in "${TARGETS[@]}"; do
  case "$target" in
    filename_parser) seeds=tests/fuzz/corpus_filename ;;
    wav_header) seeds=tests/fuzz/corpus_wav ;;
    byte_range) seeds=tests/fuzz/corpus_byte_range ;;
    form_parser) seeds=tests/fuzz/corpus_form_parser ;;
    csv_reader) seeds=tests/fuzz/corpus_csv_reader ;;
    jsonrpc) seeds=tests/fuzz/corpus_jsonrpc ;;
  esac
  work="$OUT/corpus_$target"
  mkdir -p "$work"
  echo "running fuzz_$target for ${SECONDS_PER_TARGET}s"
  if ! "$OUT/fuzz_$target" "$work" "$seeds" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 \
      -artifact_prefix="$OUT/crash_${target}_" -print_final_stats=1 2>"$OUT/fuzz_$target.log"; then
    echo "fuzz_$target FAILED; see $OUT/fuzz_$target.log"
    status=1
  else
    grep -E "^Done [0-9]+ runs|stat::peak_rss_mb" "$OUT/fuzz_$target.log" | sort -u || true
  fi
done
exit $status
