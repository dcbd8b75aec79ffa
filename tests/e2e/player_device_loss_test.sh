#!/usr/bin/env bash
# The player playing a looping sound through a private PulseAudio server; the server is killed and
# a new one started: the program keeps running and answering, and closing the window still exits
# 0. What the new server's sink rendered must hold the sound from within 1 s of that sink's first
# frame on, and from then on without a single dropout window until the window is closed (at
# least 1 s of it). Slot one's sound is a steady 1 kHz tone here (see player_with_tone), since a
# dropout can be told from the sound itself only in a steady tone.
# Usage: player_device_loss_test.sh <directsound-player> <analyse_recording> [pulseaudio|native-pulse]
# (the output, see output_env in player_session.sh: SDL's PulseAudio driver unless named)
set -u
player=$1 analyse=$2 output=${3:-pulseaudio}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
source "$here/x11_session.sh"
source "$here/player_session.sh"
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; pulse_stop' EXIT
pulse_start before || { echo "could not start PulseAudio"; exit 1; }
player_with_tone "$player" "$PULSE_DIR/app"
xvfb_start "$PULSE_DIR" || exit 1

output_env "$output"
start_player "$PULSE_DIR/player.log" "${OUTPUT_ENV[@]}" "$PULSE_DIR/app/directsound-player" || exit 1
play_looping
sleep 1
pulse_kill
# While the server is gone the window keeps answering: pause, then play again.
click 48 168
sleep 0.3
click 48 128
sleep 0.5
kill -0 "$app" 2>/dev/null || { echo "the player died with the server"; cat "$PULSE_DIR/player.log"; exit 1; }
pulse_start after || { echo "could not restart PulseAudio"; exit 1; }
sleep 2
report=$(thread_report "$app" "$PULSE_PID")
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
pulse_end_recording || exit 1
((status == 0)) || { echo "the player exited with status $status"; cat "$PULSE_DIR/player.log"; exit 1; }
echo "after the restart: $("$analyse" "$PULSE_RECORDING" --segments | tr '\n' ';') (start, length, dropouts)"
"$analyse" "$PULSE_RECORDING" 1.0 --onset-within 1.0 || fail_with_report "$report"
