#!/usr/bin/env bash
# bench_heard_latency against a private PulseAudio server, the whole-program tests' own session
# (tests/e2e/sound_server.sh) with a null sink without rewinds in place of the pipe sink: the
# benchmark records that sink's monitor itself. Arguments: the bench's. The HEARD_LATENCY_*
# variables pass through; the player plays through its native PulseAudio output, then with the bare
# program through SDL's pulseaudio driver.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BIN=${BIN:-$HERE/../build/normal/bin}
source "$HERE/../tests/e2e/sound_server.sh" pulseaudio
trap server_stop EXIT
server_start heard --null-sink || exit 1
export HEARD_LATENCY_SINK=heard
# The native output, then SDL2's and the peers, each in a process of its own (the note on
# Outputs() in the bench).
env -u SDL_AUDIODRIVER HEARD_LATENCY_OUTPUTS=2 "$BIN/bench_heard_latency" \
  --benchmark_filter=BM_Player "$@"
SDL_AUDIODRIVER=pulseaudio HEARD_LATENCY_OUTPUTS=0 "$BIN/bench_heard_latency" "$@"
