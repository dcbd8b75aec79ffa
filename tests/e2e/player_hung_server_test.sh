#!/usr/bin/env bash
# A sound server that hangs: the player plays a looping sound through a private sound server (see
# sound_server.sh), which is then made to take every connection and never answer, so that the
# player's every attempt to use or open the output again waits for ever:
#   pulseaudio  the server is killed and replaced by a socket at its path that accepts and is silent
#   pipewire    the session's three servers are stopped (SIGSTOP): they hold every connection
# The window must keep answering: a click on "Stop Sound", then a close, and the program ends
# with status 0 within 15 s (the watchdog), though the audio system never answers again.
# Usage: player_hung_server_test.sh <directsound-player> pipewire|pulseaudio <output>
# (the output, see output_env in player_session.sh)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/player_on_server.sh" "$0" "$@"
hung=""
cleanup() {
  [[ -n "$app" ]] && kill -9 "$app" 2>/dev/null
  [[ -n "$hung" ]] && kill "$hung" 2>/dev/null
  local pid
  for pid in "${SERVER_PIDS[@]}"; do kill -CONT "$pid" 2>/dev/null; done
  player_on_server_cleanup
}
trap cleanup EXIT
player_on_server_start before --as-is || exit 1
play_looping
sleep 1
if [[ "$server" == pulseaudio ]]; then
  server_kill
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
else
  for pid in "${SERVER_PIDS[@]}"; do kill -STOP "$pid"; done
  # Time for the player to find its output silent and to start waiting on the hung server.
  sleep 2
fi
click 48 208  # Stop Sound
sleep 0.5
close_and_expect_exit "$SERVER_DIR/player.log" || exit 1
