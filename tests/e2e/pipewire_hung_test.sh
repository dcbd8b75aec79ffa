#!/usr/bin/env bash
# A PipeWire server that hangs: the player plays a looping sound through a private PipeWire
# session, whose three servers are then stopped (SIGSTOP), so that they hold every connection
# and never answer. The window must keep answering: a click on "Stop Sound", then a close, and
# the program ends with status 0 within 15 s.
# Usage: pipewire_hung_test.sh <directsound-player> <output> (see output_env in player_session.sh)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pipewire_session.sh"
pipewire_own_bus "$0" "$@"
player=$1 output=$2
source "$here/x11_session.sh"
source "$here/player_session.sh"
cleanup() {
  [[ -n "$app" ]] && kill -9 "$app" 2>/dev/null
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
  local pid
  for pid in "${PW_PIDS[@]}"; do kill -CONT "$pid" 2>/dev/null; done
  pipewire_stop
}
trap cleanup EXIT
pipewire_start sink || { echo "could not start PipeWire"; exit 1; }
xvfb_start "$PW_DIR" || exit 1
output_env "$output"
start_player "$PW_DIR/player.log" "${OUTPUT_ENV[@]}" "$player" || exit 1
play_looping
sleep 1
for pid in "${PW_PIDS[@]}"; do kill -STOP "$pid"; done
# Time for the player to find its output silent and to start waiting on the hung server.
sleep 2
click 48 208  # Stop Sound
sleep 0.5
close_and_expect_exit "$PW_DIR/player.log" || exit 1
