#!/usr/bin/env bash
# The built player under Xvfb with a private PipeWire server (pipewire, WirePlumber,
# pipewire-pulse, as a Debian 12 desktop runs them), through the output named below. Driven by xdotool
# clicks at the controls' positions: load and play slot 0 and hear it; pause gives silence and
# play resumes; stop; close the window; the program exits with status 0. What the server's sink
# rendered must show the two stretches of sound, each without a single dropout window (slot 0's
# sound is a steady 1 kHz tone here, see player_with_tone in pulse_session.sh).
# Usage: pipewire_e2e_test.sh <directsound-player> <analyse_recording> <output>, the output one of
#   pipewire, pulseaudio  SDL's driver of that name
#   default               none named: the player's own choice, its native PipeWire output
#   native-pulse          the player's native PulseAudio output, talking to pipewire-pulse
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pipewire_session.sh"
pipewire_own_bus "$0" "$@"
player=$1 analyse=$2 driver=$3
source "$here/x11_session.sh"
source "$here/player_session.sh"
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
  pipewire_stop
}
trap cleanup EXIT
pipewire_start sink || { echo "could not start PipeWire"; exit 1; }
# player_with_tone, in a subshell that removes the PulseAudio folder its file makes.
(source "$here/pulse_session.sh" && player_with_tone "$player" "$PW_DIR/app"; status=$?
  rm -rf "$PULSE_DIR"; exit $status) || exit 1
xvfb_start "$PW_DIR" || exit 1

output_env "$driver"
start_player "$PW_DIR/player.log" "${OUTPUT_ENV[@]}" "$PW_DIR/app/directsound-player" || exit 1
# The player's stream as the desktop's sound settings list it, while it plays.
streams() { pactl list sink-inputs >"$PW_DIR/streams.$1"; }
play_pause_resume_stop streams playing
# The stream names itself, whichever output carries it.
grep -q 'application.name = "DirectSound Player"' "$PW_DIR/streams.playing" &&
  grep -qi 'media.role = "music"' "$PW_DIR/streams.playing" ||
  { echo "the player's stream does not name itself:"; cat "$PW_DIR/streams.playing"; exit 1; }
clients=$(pw-cli ls Client)
is_pipewire_client() { grep -q "pipewire.sec.pid = \"$app\"" <<<"$clients"; }
case "$driver" in
  default)
    # PipeWire's own output, chosen by the player: its node asks for a short period, carries the
    # icon, and once quiet stays linked, paused, for the next Play.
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
      "$PW_DIR/streams.playing" ||
      { echo "the player is not (only) a client of pipewire-pulse, with its icon"; exit 1; } ;;
  pipewire)
    is_pipewire_client || { echo "the player is not a client of the PipeWire server"; exit 1; } ;;
  pulseaudio)
    ! is_pipewire_client && pactl list clients | grep -q 'application.process.binary = "directsound-player"' ||
      { echo "the player is not (only) a client of pipewire-pulse"; exit 1; } ;;
esac
if [[ "$driver" == default || "$driver" == native-pulse ]]; then
  sleep 1.5  # past the second of quiet after which the output sleeps
  streams quiet
  grep -q "Corked: yes" "$PW_DIR/streams.quiet" ||
    { echo "quiet, the player's stream is not paused:"; cat "$PW_DIR/streams.quiet"; exit 1; }
  # Asleep, the player wakes for nothing (an open output would wake it every period: hundreds).
  wakeups=$(wakeups_over "$app" 3)
  ((wakeups <= 3)) || { echo "quiet, the player woke $wakeups times in 3 s"; exit 1; }
fi
report=$(thread_report "$app" "${PW_PIDS[@]}")
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
pipewire_end_recording || exit 1
((status == 0)) || { echo "the player exited with status $status"; cat "$PW_DIR/player.log"; exit 1; }

segments=$("$analyse" "$PW_RECORDING" --segments)
echo "sound heard through $driver (start, length in seconds, dropout windows):"
echo "$segments"
expect_two_stretches "$segments" || fail_with_report "$report"
