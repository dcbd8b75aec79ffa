#!/usr/bin/env bash
# Builds the loading fuzzer with clang's libFuzzer (address and undefined sanitizers on) from the
# fuzz preset in build/fuzz, makes a fresh seed corpus, and fuzzes for the given seconds with a
# dictionary of our formats' magic strings and chunk ids (load_sound.dict). Fails on any crash,
# leak, or single allocation over 256 MB (our own allocations for these inputs stay under 8 MB;
# libFLAC itself allocates what a metadata block claims, up to about 100 MB, before anything
# reaches us). An input that takes over 30 s is a hang (every input here loads in milliseconds).
# The input that failed is printed in base64, since a CI machine's files do not outlive its run.
# Usage: tests/fuzz/run_fuzzer.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=$top/build/fuzz
mkdir -p "$out"
# What libFuzzer writes of a failing input, by the failure's kind.
artifacts() { ls "$out"/{crash,leak,timeout,oom,slow-unit}-* 2>/dev/null || true; }
rm -rf "$out/seeds" "$out/corpus"
artifacts | xargs -r rm -f
mkdir -p "$out/seeds" "$out/corpus"
# The build says nothing unless it fails.
if ! (cd "$top" && cmake --preset fuzz && cmake --build --preset fuzz -j "$(nproc)") \
  >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  echo "the fuzzer could not be built; see $out/build.log"
  exit 1
fi
"$out/bin/make_corpus" "$out/seeds"
cd "$out"
export LSAN_OPTIONS=suppressions=$top/tests/sanitizer/lsan.supp
set +e
./bin/load_sound_fuzzer -max_total_time="$seconds" -timeout=30 -malloc_limit_mb=256 \
  -rss_limit_mb=2048 -artifact_prefix="$out/" -max_len=65536 -print_final_stats=1 -dict="$top/tests/fuzz/load_sound.dict" corpus seeds \
  >fuzz.log 2>&1
status=$?
set -e
grep -E "^Done|ERROR|stat::number_of_executed_units|stat::peak_rss_mb" fuzz.log || true
# The edges and features reached in our own code: the system's libsndfile has no coverage
# instrumentation, so its own code is not counted.
awk '$2 == "DONE" { line = "coverage of our own code: " $3 " " $4 " " $5 " " $6 }
  END { if (line != "") print line }' fuzz.log
if ((status != 0)); then
  echo "the fuzzer failed (status $status); see $out/fuzz.log and the crash file it names"
  for artifact in $(artifacts); do
    echo "$(basename "$artifact") in base64:"
    base64 -w 76 "$artifact" | head -c 4000
    echo
  done
  exit 1
fi
