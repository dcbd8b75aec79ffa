#!/usr/bin/env bash
# A sound server that hangs: the player plays through a private PulseAudio server, which is killed
# and replaced by a socket at its path that takes every connection and never answers, so that the
# player's every attempt to open the output again waits for ever. The window must keep
# answering: a click on "Stop Sound", then a close, and the program ends with status 0 within
# 15 s (the watchdog), though the audio system never answers again.
# Usage: player_hung_server_test.sh <directsound-player> [pulseaudio|native-pulse]
# (the output, see output_env in player_session.sh: SDL's PulseAudio driver unless named)
set -u
player=$1 output=${2:-pulseaudio}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
source "$here/x11_session.sh"
source "$here/player_session.sh"
hung=""
trap '[[ -n "$app" ]] && kill -9 "$app" 2>/dev/null; [[ -n "$hung" ]] && kill "$hung" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; pulse_stop' EXIT
pulse_start before || { echo "could not start PulseAudio"; exit 1; }
xvfb_start "$PULSE_DIR" || exit 1

output_env "$output"
start_player "$PULSE_DIR/player.log" "${OUTPUT_ENV[@]}" "$player" || exit 1
play_looping
sleep 1
pulse_kill
socket=${PULSE_SERVER#unix:}
rm -f "$socket"
/usr/bin/python3 - "$socket" <<'PY' &
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(64)
held = []
while True:
    held.append(server.accept()[0])  # and never a word
PY
hung=$!
for _ in $(seq 100); do [[ -S "$socket" ]] && break; sleep 0.05; done
[[ -S "$socket" ]] || { echo "no hung socket"; exit 1; }
# Time for the player to find its output lost and to start waiting on the hung server.
sleep 1.5
click 48 208  # Stop Sound
sleep 0.5
close_and_expect_exit "$PULSE_DIR/player.log" || exit 1
