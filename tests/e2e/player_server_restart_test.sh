#!/usr/bin/env bash
# The player playing a looping sound through a private sound server (see sound_server.sh), through
# the output named (see output_env in player_session.sh); the server is killed (on PipeWire its
# three servers) and a new one started: the program keeps running and answering, and closing the
# window still exits 0. What the new server's sink rendered must hold the sound from within 1 s
# of that sink's first frame on, and from then on without a single dropout window until the
# window is closed (at least 1 s of it). Slot one's sound is a steady 1 kHz tone here (see
# player_with_tone in player_session.sh), since a dropout can be told from the sound itself only
# in a steady tone.
# Usage: player_server_restart_test.sh <directsound-player> pipewire|pulseaudio <output>
#        <analyse_recording>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/player_on_server.sh" "$0" "$@"
player_on_server_start before || exit 1
play_looping
sleep 1
server_kill
# While the server is gone the window keeps answering: pause, then play again.
click 48 168
sleep 0.3
click 48 128
sleep 0.5
kill -0 "$app" 2>/dev/null || { echo "the player died with the server"; cat "$SERVER_DIR/player.log"; exit 1; }
server_start after || { echo "could not restart $SERVER_NAME"; exit 1; }
# A second more on PipeWire: three servers and a session manager come up again, and SDL's own
# driver never reports its server gone (the player's watch on its periods finds it). The sound
# must still last a second after its onset.
if [[ "$server" == pipewire ]]; then sleep 3; else sleep 2; fi
report=$(thread_report "$app" "${SERVER_PIDS[@]}")
close_and_end_recording "$SERVER_DIR/player.log" || exit 1
echo "after the restart: $("$analyse" "$SERVER_RECORDING" --segments | tr '\n' ';') (start, length, dropouts)"
"$analyse" "$SERVER_RECORDING" 1.0 --onset-within 1.0 || fail_with_report "$report"
