#!/usr/bin/env bash
# The built player under Xvfb with a private PipeWire server (pipewire, WirePlumber,
# pipewire-pulse, as a Debian 12 desktop runs them), through SDL's own PipeWire driver or through
# its PulseAudio driver talking to pipewire-pulse, or with no driver named, where the player
# takes SDL's PipeWire driver itself, with its own period: its first stream asks for 1024 frames,
# the longest, as a shorter one is earned by ten seconds of callbacks on time. Driven by xdotool
# clicks at the controls' positions: load and play slot 0 and hear it; pause gives silence and
# play resumes; stop; close the window; the program exits with status 0. What the server's sink
# rendered must show the two stretches of sound, each without a single dropout window (slot 0's
# sound is a steady 1 kHz tone here, see player_with_tone in pulse_session.sh).
# Usage: pipewire_e2e_test.sh <directsound-player> <analyse_recording> pipewire|pulseaudio|default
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

if [[ "$driver" == default ]]; then
  start_player "$PW_DIR/player.log" env -u SDL_AUDIODRIVER "$PW_DIR/app/directsound-player" || exit 1
else
  SDL_AUDIODRIVER=$driver start_player "$PW_DIR/player.log" "$PW_DIR/app/directsound-player" || exit 1
fi
# The latency the player's stream asks of the graph while it plays (its client's properties).
latency_asked() {
  pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
asked = set()
for o in json.load(sys.stdin):
    p = o.get("info", {}).get("props", {})
    if str(p.get("application.process.id")) == sys.argv[1] and "node.latency" in p:
        asked.add(p["node.latency"])
print(" ".join(sorted(asked)))' "$app" >"$PW_DIR/latency_asked"
}
play_pause_resume_stop latency_asked
# The player reached the test's server through the driver asked for: SDL's PipeWire driver is
# the server's client itself, its PulseAudio driver is a client of pipewire-pulse only.
clients=$(pw-cli ls Client)
if [[ "$driver" != pulseaudio ]]; then
  grep -q "pipewire.sec.pid = \"$app\"" <<<"$clients" ||
    { echo "the player is not a client of the PipeWire server"; exit 1; }
  if [[ "$driver" == default ]]; then
    grep -qx "1024/48000" "$PW_DIR/latency_asked" ||
      { echo "the player's stream asked for $(cat "$PW_DIR/latency_asked"), not 1024/48000"; exit 1; }
  fi
else
  ! grep -q "pipewire.sec.pid = \"$app\"" <<<"$clients" &&
    pactl list clients | grep -q 'application.process.binary = "directsound-player"' ||
    { echo "the player is not (only) a client of pipewire-pulse"; exit 1; }
fi
report=$(thread_report "$app" "${PW_PIDS[@]}")
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
pipewire_end_recording || exit 1
((status == 0)) || { echo "the player exited with status $status"; cat "$PW_DIR/player.log"; exit 1; }

segments=$("$analyse" "$PW_RECORDING" --segments)
echo "sound heard through SDL's $driver driver (start, length in seconds, dropout windows):"
echo "$segments"
expect_two_stretches "$segments" || fail_with_report "$report"
