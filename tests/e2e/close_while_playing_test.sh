#!/usr/bin/env bash
# Closes the player's window while both slots play, pause or end, again and again: every run
# must exit with status 0 within 10 s of the close.
# Usage: close_while_playing_test.sh <directsound-player> [runs]
set -u
player=$1 runs=${2:-200}
work=$(mktemp -d)
xvfb="" app=""
trap '[[ -n "$app" ]] && kill -9 "$app" 2>/dev/null; [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n 1 "$work/display")
export SDL_AUDIODRIVER=dummy

close_window() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
from Xlib import X, display
from Xlib.protocol import event
d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
w.send_event(event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
d.flush()
PY
}

for run in $(seq "$runs"); do
  "$player" >"$work/player.log" 2>&1 &
  app=$!
  window=""
  for _ in $(seq 400); do
    window=$(xdotool search --onlyvisible --name '^DirectSound Player$' 2>/dev/null | head -n 1)
    [[ -n "$window" ]] && break
    sleep 0.05
  done
  [[ -n "$window" ]] || { echo "run $run: no window"; cat "$work/player.log"; exit 1; }
  click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
  # Slot one deletes itself at its end, slot two loops; then play, sometimes pause, and close
  # at a moment that varies from run to run.
  click 15 240
  click 127 272
  click 48 48
  click 160 48
  click 48 128
  click 160 128
  ((run % 3 == 0)) && click 48 168
  ((run % 4 == 0)) && click 160 168
  sleep "0.$((RANDOM % 5))"
  close_window "$window"
  status=124
  for _ in $(seq 200); do
    if ! kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; break; fi
    sleep 0.05
  done
  if ((status != 0)); then
    echo "run $run: exit status $status"
    cat "$work/player.log"
    exit 1
  fi
  app=""
done
echo "$runs closes, every one exited 0"
