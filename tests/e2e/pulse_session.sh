#!/usr/bin/env bash
# sound_server.sh's PulseAudio server under the names the benchmarks' scripts (bench/) call.
# Source this file, then: pulse_start <name> [--null-sink], pulse_stop (see sound_server.sh).
source "$(dirname "${BASH_SOURCE[0]}")/sound_server.sh" pulseaudio
pulse_start() { server_start "$@"; }
pulse_stop() { server_stop; }
