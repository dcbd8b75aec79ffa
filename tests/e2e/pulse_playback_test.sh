#!/usr/bin/env bash
# Plays a looping 1 kHz tone through a private PulseAudio server with the player's own sound layer
# and checks the recording of the sink's monitor: the tone is there, at its level, without
# dropouts.  Usage: pulse_playback_test.sh <pulse_play> <analyse_recording> <period frames>
set -u
play=$1 analyse=$2 period=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
trap 'pulse_stop' EXIT
pulse_start || { echo "could not start PulseAudio"; exit 1; }

recording=$PULSE_DIR/recording.wav
parecord -d nullsink.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav "$recording" &
recorder=$!
sleep 0.5
SDL_AUDIODRIVER=pulseaudio "$play" "$PULSE_DIR/tone.wav" 4 "$period"
status=$?
sleep 0.5
kill -INT "$recorder"
wait "$recorder"
if ((status != 0)); then
  echo "playing failed with status $status"
  exit 1
fi
"$analyse" "$recording" 4
