#!/usr/bin/env bash
# One handler at a time, whatever sends the event. Slot one's sound here is a long one (100
# minutes of silence: a FLAC of half a megabyte that takes a second or more to decode), so that
# its load lasts while other events come:
#   - an assistive tool presses slot one's "Load Sound", then slot two's, through the
#     accessibility bus: slot two loads once slot one's load is done, and the program lives on
#     (run inside the load, the second load used to grow the sound table under the first and
#     crash the program);
#   - real clicks (xdotool, through the X server) on slot one's greyed "Play Sound" and "Delete
#     Sound" while it loads do nothing, then or later: the slot is loaded afterwards and nothing
#     plays (no audio thread runs).
# Runs in a private D-Bus session, where the player's accessibility bus starts on demand.
# Usage: player_one_handler_test.sh <directsound-player>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/atspi_session.sh"
atspi_own_session "$0" "$@"
player=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x11_session.sh"
source "$here/player_session.sh"
dir=$(mktemp -d)
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$dir"' EXIT
mkdir -p "$dir/app/data" && cp "$player" "$dir/app/" && cp "$(dirname "$player")/data/"*.wav "$dir/app/data/" ||
  exit 1
sox -D -n -r 22050 -c 2 -b 16 "$dir/long.flac" trim 0 6000 && mv "$dir/long.flac" "$dir/app/data/Tada.wav" ||
  exit 1
xvfb_start "$dir" || exit 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
SDL_AUDIODRIVER=dummy start_player "$dir/player.log" "$dir/app/directsound-player" || exit 1
atspi wait || exit 1

alive() { kill -0 "$app" 2>/dev/null || { wait "$app"; echo "the player ended (status $?)"; cat "$dir/player.log"; exit 1; }; }
# until_enabled <control>...: waits up to a minute until each is enabled.
until_enabled() {
  local name
  for name in "$@"; do
    for _ in $(seq 240); do
      alive
      [[ "$(atspi enabled "$name")" == 1 ]] && continue 2
      sleep 0.25
    done
    echo "$name never became enabled; the player's output:"
    cat "$dir/player.log"
    exit 1
  done
}
expect() {  # expect <control> <0|1>
  [[ "$(atspi enabled "$1")" == "$2" ]] || { echo "$1: enabled is not $2"; exit 1; }
}
audio_threads() { grep -l '^SDLAudio' /proc/"$app"/task/*/comm 2>/dev/null | wc -l; }

# An assistive tool's presses during a load.
atspi press "Sound One: Load Sound" "Sound Two: Load Sound" || exit 1
until_enabled "Sound One: Delete Sound" "Sound Two: Delete Sound"
alive
expect "Sound One: Load Sound" 0
expect "Sound Two: Load Sound" 0
echo "both slots loaded, one after the other"

# Real clicks on greyed controls during a load.
atspi press "Sound One: Delete Sound" || exit 1
until_enabled "Sound One: Load Sound"
sleep 2  # the output closes after a second of quiet
(($(audio_threads) == 0)) || { echo "an audio thread runs with nothing playing"; exit 1; }
click 48 48   # Load Sound (slot one)
sleep 0.3
click 48 128  # Play Sound, greyed while the load runs
click 48 88   # Delete Sound, greyed too
until_enabled "Sound One: Delete Sound"
sleep 1
alive
expect "Sound One: Load Sound" 0
expect "Sound One: Play Sound" 1
(($(audio_threads) == 0)) || { echo "the greyed Play Sound played the sound after the load"; exit 1; }
echo "the greyed controls did nothing"

close_window "$window"
wait_exit "$app" 20
((EXIT_STATUS == 0)) || { echo "the player exited with status $EXIT_STATUS"; cat "$dir/player.log"; exit 1; }
app=""
