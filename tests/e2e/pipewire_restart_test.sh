#!/usr/bin/env bash
# The player playing a looping sound through a private PipeWire server (pipewire, WirePlumber,
# pipewire-pulse), through the output named (see output_env in player_session.sh); the three servers are killed and new
# ones started: the program keeps running and answering, and closing the window still exits 0.
# What the new server's sink rendered must hold the sound from within 1 s of that sink's
# first frame on, and from then on without a single dropout window until the window is closed
# (at least 1 s of it). Slot one's sound is a steady 1 kHz tone here (see player_with_tone in
# pulse_session.sh), since a dropout can be told from the sound itself only in a steady tone.
# Usage: pipewire_restart_test.sh <directsound-player> <analyse_recording> <output>
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pipewire_session.sh"
pipewire_own_bus "$0" "$@"
player=$1 analyse=$2 driver=$3
source "$here/x11_session.sh"
source "$here/player_session.sh"
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; pipewire_stop' EXIT
pipewire_start before || { echo "could not start PipeWire"; exit 1; }
(source "$here/pulse_session.sh" && player_with_tone "$player" "$PW_DIR/app"; status=$?
  rm -rf "$PULSE_DIR"; exit $status) || exit 1
xvfb_start "$PW_DIR" || exit 1

output_env "$driver"
start_player "$PW_DIR/player.log" "${OUTPUT_ENV[@]}" "$PW_DIR/app/directsound-player" || exit 1
play_looping
sleep 1
pipewire_kill
# While the servers are gone the window keeps answering: pause, then play again.
click 48 168
sleep 0.3
click 48 128
sleep 0.5
kill -0 "$app" 2>/dev/null || { echo "the player died with the server"; cat "$PW_DIR/player.log"; exit 1; }
pipewire_start after || { echo "could not restart PipeWire"; exit 1; }
sleep 3
report=$(thread_report "$app" "${PW_PIDS[@]}")
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
pipewire_end_recording || exit 1
((status == 0)) || { echo "the player exited with status $status"; cat "$PW_DIR/player.log"; exit 1; }
echo "after the restart: $("$analyse" "$PW_RECORDING" --segments | tr '\n' ';') (start, length, dropouts)"
"$analyse" "$PW_RECORDING" 1.0 --onset-within 1.0 || fail_with_report "$report"
