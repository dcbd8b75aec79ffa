#!/usr/bin/env bash
# Helpers for driving the player under Xvfb. Source this file.
#   xvfb_start <folder>      starts Xvfb on a free display, exports DISPLAY, sets XVFB_PID
#                            (-noreset: it would otherwise reset, refusing connections for a
#                            moment, each time the last program closes)
#   find_window              prints the id of the visible player window (waits up to 20 s)
#   close_window <id>        asks the window to close, as a window manager's close button does
#   wait_exit <pid> [secs]   waits for the process to end; sets EXIT_STATUS (124 on timeout)
XVFB_PID=""

xvfb_start() {
  local folder=$1
  exec 5>"$folder/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset >"$folder/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [[ -s "$folder/display" ]] && break; sleep 0.05; done
  export DISPLAY=:$(head -n 1 "$folder/display")
}

find_window() {
  local window=""
  for _ in $(seq 400); do
    window=$(xdotool search --onlyvisible --name '^DirectSound Player$' 2>/dev/null | head -n 1)
    [[ -n "$window" ]] && break
    sleep 0.05
  done
  echo "$window"
}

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

wait_exit() {
  local pid=$1 seconds=${2:-10}
  EXIT_STATUS=124
  for _ in $(seq $((seconds * 20))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      EXIT_STATUS=$?
      return
    fi
    sleep 0.05
  done
}
