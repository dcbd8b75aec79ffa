#!/usr/bin/env bash
# The player playing a looping sound through a private PulseAudio server; the server is killed and
# a new one started: the program keeps running and answering, the sound is back within a second
# of the new server, and closing the window still exits 0.
# Usage: player_device_loss_test.sh <directsound-player> <analyse_recording>
set -u
player=$1 analyse=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
source "$here/x11_session.sh"
app=""
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; pulse_stop' EXIT
pulse_start || { echo "could not start PulseAudio"; exit 1; }
xvfb_start "$PULSE_DIR" || exit 1

SDL_AUDIODRIVER=pulseaudio "$player" >"$PULSE_DIR/player.log" 2>&1 &
app=$!
window=$(find_window)
[[ -n "$window" ]] || { echo "no window"; exit 1; }
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
click 15 272    # Loop (slot 0)
click 48 48     # Load Sound
click 48 128    # Play Sound
sleep 1
kill -9 "$PULSE_PID" "$KEEPALIVE_PID" 2>/dev/null
wait "$KEEPALIVE_PID" 2>/dev/null
# While the server is gone the window keeps answering: pause, then play again.
click 48 168
sleep 0.3
click 48 128
sleep 0.5
kill -0 "$app" 2>/dev/null || { echo "the player died with the server"; cat "$PULSE_DIR/player.log"; exit 1; }
rm -f "$PULSE_RUNTIME_PATH/pid" "$PULSE_RUNTIME_PATH/native"
pulse_start || { echo "could not restart PulseAudio"; exit 1; }
parecord -d nullsink.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav "$PULSE_DIR/after.wav" &
recorder=$!
sleep 2
kill -INT "$recorder"; wait "$recorder"
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
((status == 0)) || { echo "the player exited with status $status"; cat "$PULSE_DIR/player.log"; exit 1; }
segments=$("$analyse" "$PULSE_DIR/after.wav" --segments)
echo "after the restart, sound heard (start, length in seconds): $segments"
first=$(echo "$segments" | head -n 1 | awk '{print $1}')
[[ -n "$first" ]] || { echo "no sound after the restart"; exit 1; }
awk -v t="$first" 'BEGIN { exit !(t <= 1.0) }' || { echo "the sound came back only after $first s"; exit 1; }
