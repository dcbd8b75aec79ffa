#!/usr/bin/env bash
# Plays a looping tone through a private PulseAudio server, kills the server mid-play and starts
# a new one: the player must go on running and the tone must come back within a second of the
# new server.  Usage: pulse_device_loss_test.sh <pulse_play> <analyse_recording>
set -u
play=$1 analyse=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
trap 'pulse_stop; [[ -n "${player:-}" ]] && kill "$player" 2>/dev/null' EXIT
pulse_start || { echo "could not start PulseAudio"; exit 1; }

SDL_AUDIODRIVER=pulseaudio "$play" "$PULSE_DIR/tone.wav" 7 0 &
player=$!
sleep 2
kill -9 "$PULSE_PID" "$KEEPALIVE_PID" 2>/dev/null
wait "$KEEPALIVE_PID" 2>/dev/null
sleep 1
kill -0 "$player" 2>/dev/null || { echo "the player died with the server"; exit 1; }
rm -f "$PULSE_RUNTIME_PATH/pid" "$PULSE_RUNTIME_PATH/native"
pulse_start || { echo "could not restart PulseAudio"; exit 1; }
recording=$PULSE_DIR/after.wav
parecord -d nullsink.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav "$recording" &
recorder=$!
restarted=$(date +%s.%N)
sleep 2.5
kill -INT "$recorder"
wait "$recorder"
wait "$player"
status=$?
((status == 0)) || { echo "the player ended with status $status"; exit 1; }
# The tone must be present from well within the first second of the recording on.
"$analyse" "$recording" 2.5 --onset-within 1.0
