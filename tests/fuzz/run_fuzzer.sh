#!/usr/bin/env bash
# Builds the loading fuzzer with clang's libFuzzer (address and undefined sanitizers on), makes
# a fresh seed corpus, and fuzzes for the given seconds. Fails on any crash, leak, or single
# allocation over 256 MB (our own allocations for these inputs stay under 8 MB; libFLAC itself
# allocates what a metadata block claims, up to about 100 MB, before anything reaches us).
# Usage: tests/fuzz/run_fuzzer.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=$top/build/fuzz
mkdir -p "$out"
rm -rf "$out/seeds" "$out/corpus"
mkdir -p "$out/seeds" "$out/corpus"
sndfile=$(pkg-config --cflags --libs sndfile)
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top" "$top/tests/fuzz/load_sound_fuzzer.cpp" "$top/sound/mixer/sound_data.cpp" \
  "$top/sound/mixer/sndfile_library.cpp" "$top/sound/mixer/runtime_library.cpp" $sndfile -ldl \
  -o "$out/load_sound_fuzzer"
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -I"$top" "$top/tests/fuzz/make_corpus.cpp" \
  "$top/tests/support/sound_file_writer.cpp" $sndfile -o "$out/make_corpus"
"$out/make_corpus" "$out/seeds"
cd "$out"
export LSAN_OPTIONS=suppressions=$top/tests/sanitizer/lsan.supp
set +e
./load_sound_fuzzer -max_total_time="$seconds" -malloc_limit_mb=256 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 corpus seeds >fuzz.log 2>&1
status=$?
set -e
grep -E "^Done|ERROR|stat::number_of_executed_units|stat::peak_rss_mb" fuzz.log || true
if ((status != 0)); then
  echo "the fuzzer failed (status $status); see $out/fuzz.log and the crash file it names"
  exit 1
fi
