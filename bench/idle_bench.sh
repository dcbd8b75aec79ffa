#!/usr/bin/env bash
# Runs bench_idle (see idle_bench.cpp) with a private PulseAudio server of the tests' kind: a
# sink timed by the system clock, as a sound card is. Usage: bench/idle_bench.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$top/build/normal}/bin
source "$top/tests/e2e/pulse_session.sh"
trap pulse_stop EXIT
pulse_start idle >/dev/null
"$bin/bench_idle"
