#!/usr/bin/env bash
# Plays a looping tone through a private PulseAudio server, kills the server mid-play and starts
# a new one: the player must go on running, and what the new server's sink renders must hold the
# tone from within 1 s of that sink's first frame on, without a single dropout until the tone ends
# (the player stops it 7 s after it started, at least 2.5 s after the new server is up).
# Usage: pulse_device_loss_test.sh <pulse_play> <analyse_recording>
set -u
play=$1 analyse=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/sound_server.sh" pulseaudio
player=""
trap '[[ -n "$player" ]] && kill "$player" 2>/dev/null; server_stop' EXIT
server_start before || { echo "could not start PulseAudio"; exit 1; }

SDL_AUDIODRIVER=pulseaudio "$play" "$SERVER_DIR/tone.wav" 7 0 &
player=$!
sleep 2
server_kill
sleep 1
kill -0 "$player" 2>/dev/null || { echo "the player died with the server"; exit 1; }
server_start after || { echo "could not restart PulseAudio"; exit 1; }
wait "$player"
status=$?
player=""
sleep 0.2
server_end_recording || exit 1
((status == 0)) || { echo "the player ended with status $status"; exit 1; }
"$analyse" "$SERVER_RECORDING" 2.5 --onset-within 1.0
