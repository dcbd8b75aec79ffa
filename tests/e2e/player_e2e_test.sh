#!/usr/bin/env bash
# The built player under Xvfb with a private PulseAudio server, driven by xdotool clicks at the
# controls' positions: load and play slot 0 and hear it; pause gives silence and play resumes;
# stop; close the window; the program exits with status 0. What the server's sink rendered must
# show the two stretches of sound, each without a single dropout window: slot 0's sound is a
# steady 1 kHz tone here (a copy of the program whose data/Tada.wav is that tone), since a dropout
# can be told from the sound itself only in a steady tone.
# Usage: player_e2e_test.sh <directsound-player> <analyse_recording> [pulseaudio|native-pulse]
# (the output, see output_env in player_session.sh: SDL's PulseAudio driver unless named)
set -u
player=$1 analyse=$2 output=${3:-pulseaudio}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
source "$here/x11_session.sh"
source "$here/player_session.sh"
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
  pulse_stop
}
trap cleanup EXIT
pulse_start sink || { echo "could not start PulseAudio"; exit 1; }
player_with_tone "$player" "$PULSE_DIR/app"
xvfb_start "$PULSE_DIR" || exit 1

output_env "$output"
start_player "$PULSE_DIR/player.log" "${OUTPUT_ENV[@]}" "$PULSE_DIR/app/directsound-player" || exit 1
play_pause_resume_stop
if [[ "$output" == native-pulse ]]; then
  # Past the second of quiet after which the output sleeps: the stream stays, corked, and the
  # player wakes for nothing (an open output would wake it every period: hundreds).
  sleep 1.5
  pactl list sink-inputs | grep -q "Corked: yes" ||
    { echo "quiet, the player's stream is not corked"; pactl list sink-inputs; exit 1; }
  wakeups=$(wakeups_over "$app" 3)
  ((wakeups <= 3)) || { echo "quiet, the player woke $wakeups times in 3 s"; exit 1; }
fi
report=$(thread_report "$app" "$PULSE_PID")
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
pulse_end_recording || exit 1
((status == 0)) || { echo "the player exited with status $status"; cat "$PULSE_DIR/player.log"; exit 1; }

segments=$("$analyse" "$PULSE_RECORDING" --segments)
echo "sound heard (start, length in seconds, dropout windows):"
echo "$segments"
expect_two_stretches "$segments" || fail_with_report "$report"
