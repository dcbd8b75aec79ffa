#!/usr/bin/env bash
# Runs bench_idle (see idle_bench.cpp) with a private sound server of the tests' kind, whose sink
# is timed by the system clock as a sound card is: PulseAudio, or with --pipewire PipeWire with
# WirePlumber, played through SDL2's own PipeWire driver.
# Usage: bench/idle_bench.sh [--pipewire] [build folder]
set -euo pipefail
# The session helpers are written for scripts without -e: their steps may return non-zero (a
# killed helper's status) and must all run, so the stop runs with -e off.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ ${1:-} == --pipewire ]]; then
  source "$top/tests/e2e/sound_server.sh" pipewire
  server_own_bus "$0" "$@"
  shift
  bin=${1:-$top/build/normal}/bin
  trap 'set +e; server_stop' EXIT
  server_start idle >/dev/null
  SDL_AUDIODRIVER=pipewire "$bin/bench_idle"
else
  bin=${1:-$top/build/normal}/bin
  source "$top/tests/e2e/sound_server.sh" pulseaudio
  trap 'set +e; server_stop' EXIT
  server_start idle >/dev/null
  SDL_AUDIODRIVER=pulseaudio "$bin/bench_idle"
fi
