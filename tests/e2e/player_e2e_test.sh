#!/usr/bin/env bash
# The built player under Xvfb with a private PulseAudio null sink, driven by xdotool clicks at the
# controls' positions: load and play slot 0 and hear it; pause gives silence and play resumes;
# stop; close the window; the program exits with status 0.
# Usage: player_e2e_test.sh <directsound-player> <analyse_recording>
set -u
player=$1 analyse=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/pulse_session.sh"
xvfb_pid="" player_pid="" recorder=""
cleanup() {
  [[ -n "$player_pid" ]] && kill "$player_pid" 2>/dev/null
  [[ -n "$recorder" ]] && kill "$recorder" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  pulse_stop
}
trap cleanup EXIT
pulse_start || { echo "could not start PulseAudio"; exit 1; }

exec 5>"$PULSE_DIR/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$PULSE_DIR/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$PULSE_DIR/display" ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n 1 "$PULSE_DIR/display")

SDL_AUDIODRIVER=pulseaudio "$player" >"$PULSE_DIR/player.log" 2>&1 &
player_pid=$!
window=$(timeout 20 xdotool search --sync --name '^DirectSound Player$' | head -n 1)
[[ -n "$window" ]] || { echo "no window"; cat "$PULSE_DIR/player.log"; exit 1; }

parecord -d nullsink.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav \
  "$PULSE_DIR/recording.wav" &
recorder=$!
sleep 0.5
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
click 48 48     # Load Sound (slot 0)
sleep 0.3
click 48 128    # Play Sound
sleep 0.6
click 48 168    # Pause Sound
sleep 0.6
click 48 128    # Play Sound: resumes
sleep 0.4
click 48 208    # Stop Sound
sleep 0.5
/usr/bin/python3 - "$window" <<'PY'
import sys
from Xlib import X, display
from Xlib.protocol import event
d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
w.send_event(event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
d.flush()
PY
status=124
for _ in $(seq 100); do
  if ! kill -0 "$player_pid" 2>/dev/null; then wait "$player_pid"; status=$?; break; fi
  sleep 0.1
done
player_pid=""
kill -INT "$recorder"; wait "$recorder"; recorder=""
((status == 0)) || { echo "the player exited with status $status"; cat "$PULSE_DIR/player.log"; exit 1; }

segments=$("$analyse" "$PULSE_DIR/recording.wav" --segments)
echo "sound heard (start, length in seconds):"
echo "$segments"
# Two stretches: play until pause (about 0.6 s), then from the resume until stop (about 0.4 s),
# with the pause's silence (about 0.6 s) between them.
echo "$segments" | awk '
  { start[NR] = $1; length_[NR] = $2 }
  END {
    if (NR != 2) { print "expected two stretches of sound, heard " NR; exit 1 }
    gap = start[2] - (start[1] + length_[1])
    if (length_[1] < 0.35 || length_[1] > 1.0) { print "first stretch " length_[1] " s"; exit 1 }
    if (length_[2] < 0.2 || length_[2] > 0.8) { print "second stretch " length_[2] " s"; exit 1 }
    if (gap < 0.35 || gap > 1.0) { print "pause " gap " s"; exit 1 }
  }'
