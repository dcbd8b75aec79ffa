#!/usr/bin/env bash
# The built player under Xvfb with a private sound server (see sound_server.sh), through the output
# named. Driven by xdotool clicks at the controls' positions: load and play slot 0 and hear it;
# pause gives silence and play resumes; stop; close the window; the program exits with status 0.
# While it plays, its stream names itself as the program, with no media role, and on PipeWire it
# is a client of the server the output talks to. After the stop the player's own outputs sleep:
# the stream stays, paused, and the player wakes for nothing. What the server's sink rendered must show the two stretches of
# sound, each without a single dropout window (slot 0's sound is a steady 1 kHz tone here, see
# player_with_tone in player_session.sh).
# Usage: player_e2e_test.sh <directsound-player> pipewire|pulseaudio <output> <analyse_recording>
# (the output, see output_env in player_session.sh; default, none named, is the player's own
# choice: on PipeWire its native PipeWire output)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/player_on_server.sh" "$0" "$@"
player_on_server_start sink || exit 1
# The player's stream as the desktop's sound settings list it, while it plays.
streams() { pactl list sink-inputs >"$SERVER_DIR/streams.$1"; }
play_pause_resume_stop streams playing
# The stream names itself as the program, whichever output carries it, and has no media role: the
# server remembers its sink and volume by its role where it has one (shared with every program of
# that role), else by its application id.
stream=$(awk -v RS='Sink Input #' '/application.name = "DirectSound Player"/' \
  "$SERVER_DIR/streams.playing")
identity=('application.name = "DirectSound Player"' 'application.id = "directsound-player"'
  'application.icon_name = "directsound-player"' 'node.name = "directsound-player"'
  'media.name = "DirectSound Player"')
# pipewire-pulse shows the key it remembers the stream by.
[[ "$server" == pipewire ]] &&
  identity+=('module-stream-restore.id = "sink-input-by-application-id:directsound-player"')
for property in "${identity[@]}"; do
  grep -qF "$property" <<<"$stream" ||
    { echo "the player's stream lacks $property:"; cat "$SERVER_DIR/streams.playing"; exit 1; }
done
! grep -q 'media.role' <<<"$stream" ||
  { echo "the player's stream has a media role:"; echo "$stream"; exit 1; }
if [[ "$server" == pipewire ]]; then
  clients=$(pw-cli ls Client)
  is_pipewire_client() { grep -q "pipewire.sec.pid = \"$app\"" <<<"$clients"; }
  case "$output" in
    default)
      # PipeWire's own output, chosen by the player: its node asks for a short period, carries
      # the icon, and once quiet stays linked, paused, for the next Play.
      is_pipewire_client || { echo "the player is not a client of the PipeWire server"; exit 1; }
      node=$(pw-dump | /usr/bin/python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = o.get("info", {}).get("props", {})
    if p.get("media.class") == "Stream/Output/Audio" and p.get("node.name") == "directsound-player":
        print(p.get("node.latency"), p.get("application.icon-name"))')
      [[ "$node" == "256/48000 directsound-player" ]] ||
        { echo "the player's node is \"$node\", not \"256/48000 directsound-player\""; exit 1; } ;;
    native-pulse)
      ! is_pipewire_client && grep -q 'application.icon_name = "directsound-player"' \
        "$SERVER_DIR/streams.playing" ||
        { echo "the player is not (only) a client of pipewire-pulse, with its icon"; exit 1; } ;;
    pipewire)
      is_pipewire_client || { echo "the player is not a client of the PipeWire server"; exit 1; } ;;
    pulseaudio)
      ! is_pipewire_client && pactl list clients | grep -q 'application.process.binary = "directsound-player"' ||
        { echo "the player is not (only) a client of pipewire-pulse"; exit 1; } ;;
  esac
fi
if [[ "$output" == default || "$output" == native-pulse ]]; then
  sleep 1.5  # past the second of quiet after which the output sleeps
  streams quiet
  grep -q "Corked: yes" "$SERVER_DIR/streams.quiet" ||
    { echo "quiet, the player's stream is not paused:"; cat "$SERVER_DIR/streams.quiet"; exit 1; }
  # Asleep, the player wakes for nothing (an open output would wake it every period: hundreds).
  wakeups=$(wakeups_over "$app" 3)
  ((wakeups <= 3)) || { echo "quiet, the player woke $wakeups times in 3 s"; exit 1; }
fi
report=$(thread_report "$app" "${SERVER_PIDS[@]}")
close_and_end_recording "$SERVER_DIR/player.log" || exit 1

segments=$("$analyse" "$SERVER_RECORDING" --segments)
echo "sound heard through $output (start, length in seconds, dropout windows):"
echo "$segments"
expect_two_stretches "$segments" || fail_with_report "$report"
