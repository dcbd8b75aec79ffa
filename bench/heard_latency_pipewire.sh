#!/usr/bin/env bash
# bench_heard_latency against a private PipeWire session (pipewire, wireplumber, pipewire-pulse,
# as the whole-program tests start it), its only sink a pipe sink whose FIFO the benchmark reads
# itself. Arguments: the bench's. SDL_AUDIODRIVER and the HEARD_LATENCY_* variables pass through
# (HEARD_LATENCY_BARE_PERIODS is 1024,256 unless set).
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BIN=${BIN:-$HERE/../build/normal/bin}
source "$HERE/../tests/e2e/sound_server.sh" pipewire
server_own_bus "$0" "$@"
trap server_stop EXIT
server_start heard_latency --own-reader || exit 1
# HEARD_LATENCY_KEEPALIVE=0: no silent stream keeps the graph running, so that a Play after quiet
# starts the stopped graph, as on a desktop where nothing else plays (the session's silent stream
# otherwise holds it at the quantum it asks for).
[[ "${HEARD_LATENCY_KEEPALIVE:-1}" == 0 ]] && server_stop_keepalive
export HEARD_LATENCY_FIFO=$SERVER_FIFO
export HEARD_LATENCY_QUANTUM_CMD="$HERE/pw_quantum.sh"
# The bare program's peers of the player's period here: the 1024 frames it starts at and the 256
# it comes down to.
export HEARD_LATENCY_BARE_PERIODS=${HEARD_LATENCY_BARE_PERIODS:-1024,256}
# The native outputs, then SDL2's and the peers, each in a process of its own (the note on
# Outputs() in the bench).
HEARD_LATENCY_OUTPUTS=1,2 "$BIN/bench_heard_latency" --benchmark_filter=BM_Player "$@"
HEARD_LATENCY_OUTPUTS=0 "$BIN/bench_heard_latency" "$@"
