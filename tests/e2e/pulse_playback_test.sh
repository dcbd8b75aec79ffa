#!/usr/bin/env bash
# Plays a looping 1 kHz tone for 4 s through a private PulseAudio server with the player's own
# sound layer and checks what the server's sink rendered: the tone is there, at its level, for
# about 4 s, and not one dropout window.
# Usage: pulse_playback_test.sh <pulse_play> <analyse_recording> <period frames>
set -u
play=$1 analyse=$2 period=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/sound_server.sh" pulseaudio
trap 'server_stop' EXIT
server_start sink || { echo "could not start PulseAudio"; exit 1; }

SDL_AUDIODRIVER=pulseaudio "$play" "$SERVER_DIR/tone.wav" 4 "$period"
status=$?
sleep 0.2
server_end_recording || exit 1
((status == 0)) || { echo "playing failed with status $status"; exit 1; }
"$analyse" "$SERVER_RECORDING" 4
