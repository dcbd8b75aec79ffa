#!/usr/bin/env bash
# Helpers for driving the player under Xvfb. Source this file.
#   xvfb_start <folder>      starts Xvfb on a free display, exports DISPLAY, sets XVFB_PID;
#                            fails when no display came up. Gives the programs a runtime
#                            folder of their own in <folder> unless XDG_RUNTIME_DIR is set
#                            (Qt would otherwise share /tmp/runtime-<user> with every test)
#                            (-noreset: it would otherwise reset, refusing connections for a
#                            moment, each time the last program closes)
#   find_window              prints the id of the visible player window (waits up to 20 s)
#   close_window <id>        asks the window to close, as a window manager's close button does;
#                            returns once the X server has queued the message to the window's
#                            owner (a round trip), fails if the window is gone
#   wake_window <id>         sends the window a client message of a type it ignores: something
#                            for its event loop to wake up to, and nothing else
#   wait_exit <pid> [secs]   waits for the process to end; sets EXIT_STATUS (124 on timeout)
#   x11_scratch              sets work to a scratch folder and app to "" (the player's pid, once
#                            the caller starts it); at exit the player, the X server and the
#                            folder go
# shellcheck disable=SC2034  # XVFB_PID, EXIT_STATUS, work and app are set here for the scripts that source this file
XVFB_PID=""

x11_scratch() {
  work=$(mktemp -d) || exit 1
  app=""
  trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$work"' EXIT
}

xvfb_start() {
  local folder=$1
  if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    mkdir -m 700 "$folder/runtime" && export XDG_RUNTIME_DIR=$folder/runtime
  fi
  exec 5>"$folder/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset >"$folder/xvfb.log" 2>&1 &
  XVFB_PID=$!
  # Up to a minute: on a loaded machine Xvfb has been seen to take more than five seconds.
  for _ in $(seq 1200); do
    [[ -s "$folder/display" ]] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s "$folder/display" ]] || { echo "Xvfb did not start"; cat "$folder/xvfb.log"; return 1; }
  DISPLAY=:$(head -n 1 "$folder/display")
  export DISPLAY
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
  send_client_message "$1" WM_PROTOCOLS WM_DELETE_WINDOW
}

wake_window() {
  send_client_message "$1" _PLAYER_TEST_WAKE_UP _PLAYER_TEST_WAKE_UP
}

# send_client_message <window> <message type> <first data atom>
send_client_message() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
from Xlib import X, display, error
from Xlib.protocol import event
d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
kind, what = d.intern_atom(sys.argv[2]), d.intern_atom(sys.argv[3])
failure = error.CatchError()
w.send_event(event.ClientMessage(window=w, client_type=kind, data=(32, [what, X.CurrentTime, 0, 0, 0])),
             onerror=failure)
# A round trip: once it returns, the server has handled the request, so the message is in the
# window owner's queue or the failure is known; a flush only hands it to the socket.
d.sync()
if failure.get_error():
    sys.exit("sending %s to window %s failed: %s" % (sys.argv[3], sys.argv[1], failure.get_error()))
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
