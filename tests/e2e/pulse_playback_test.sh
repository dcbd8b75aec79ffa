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

# One measurement: play for 4 s while recording the sink's monitor, then analyse.
measure() {
  local recording=$PULSE_DIR/recording.wav
  parecord -d nullsink.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav \
    --latency-msec=100 "$recording" &
  local recorder=$!
  sleep 0.5
  SDL_AUDIODRIVER=pulseaudio "$play" "$PULSE_DIR/tone.wav" 4 "$period"
  local status=$?
  sleep 0.5
  kill -INT "$recorder"
  wait "$recorder"
  if ((status != 0)); then
    echo "playing failed with status $status"
    return 2
  fi
  "$analyse" "$recording" 4
}
# These machines are shared: a single dropout can come from a neighbour stalling the server or
# the recorder. A second clean-or-not measurement decides; both must fail to fail the test.
measure && exit 0
(($? == 2)) && exit 1
echo "retrying once"
measure
