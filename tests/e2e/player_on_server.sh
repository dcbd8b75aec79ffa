#!/usr/bin/env bash
# The frame of a test of the player on a private sound server (sound_server.sh) under Xvfb
# (x11_session.sh, player_session.sh). A test whose arguments are
#   <directsound-player> pipewire|pulseaudio <output> [<analyse_recording>]
# (the output, see output_env in player_session.sh) begins with
#   source player_on_server.sh "$0" "$@"
# which re-runs it inside a D-Bus session of its own where the server wants one (server_own_bus),
# sets player, server, output and analyse from those arguments, and on exit stops what the test
# started (player_on_server_cleanup, the EXIT trap). Then:
#   player_on_server_start <name> [--as-is] [--free-sink]
#                  starts the server, whose sink records into $SERVER_RECORDING (see
#                  server_start), Xvfb, and the player through the output, its output in
#                  $SERVER_DIR/player.log: a copy of the player whose slot one plays a steady
#                  tone (player_with_tone), or with --as-is the player itself. With --free-sink
#                  no silent stream keeps the sink running (server_stop_keepalive) by the time
#                  the player starts. Fails, saying what did not start
# shellcheck disable=SC2034  # analyse is set here for the scripts that source this file
player=$2 server=$3 output=$4 analyse=${5:-}
source "$(dirname "${BASH_SOURCE[0]}")/sound_server.sh" "$server" || exit 1
server_own_bus "$@"
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/player_session.sh"

player_on_server_cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
  server_stop
}
trap player_on_server_cleanup EXIT

player_on_server_start() {
  local name=$1 program=$SERVER_DIR/app/directsound-player option
  server_start "$name" || { echo "could not start $SERVER_NAME"; return 1; }
  for option in "${@:2}"; do
    case "$option" in
      --as-is) program=$player ;;
      --free-sink) server_stop_keepalive ;;
      *) echo "player_on_server_start: unknown option $option"; return 1 ;;
    esac
  done
  if [[ "$program" != "$player" ]]; then
    player_with_tone "$player" "$SERVER_DIR/app" || return 1
  fi
  xvfb_start "$SERVER_DIR" || return 1
  output_env "$output"
  start_player "$SERVER_DIR/player.log" "${OUTPUT_ENV[@]}" "$program"
}
