#!/usr/bin/env bash
# The window on a laptop's screen (Xvfb at 1024 x 768, a 32-pixel panel at the bottom) under a
# font the desktop imposes through qt6ct: where the font would make it taller than the screen's
# available area, it takes the largest size that fits, in the model's proportions; when the
# available area shrinks it fits again.
# Usage: window_fits_screen_x11_test.sh <directsound-player> <point size> [screenshot.png]
set -u
player=$1 points=$2 screenshot=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
x11_scratch
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/qt6ct"
cat >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf" <<CONF
[Fonts]
general="DejaVu Sans,$points,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
fixed="DejaVu Sans Mono,$points,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
CONF
xvfb_start "$work" || exit 1

# The work area a panel leaves, as a window manager announces it on the root window.
set_work_area() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
from Xlib import Xatom, display
d = display.Display()
d.screen().root.change_property(d.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL, 32,
                                [int(v) for v in sys.argv[1:]])
d.sync()
PY
}

# wait_for_height <window> <lowest> <highest>: until the window's height is in that range (the
# theme's font and a new work area reach the window through its event loop); fails after 20 s.
wait_for_height() {
  local height
  for _ in $(seq 400); do
    geometry=$(xdotool getwindowgeometry --shell "$1")
    height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    ((height >= $2 && height <= $3)) && return 0
    sleep 0.05
  done
  return 1
}

# expect_fits <window> <room height>: the largest size within the room, in the proportions of
# 212 x 452, at the top left where the window stands without a window manager.
expect_fits() {
  echo "$geometry"
  local width height
  width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
  height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  ((width <= 1024 && height <= $2 && height >= $2 - 1)) ||
    { echo "the window is not the largest that fits 1024 x $2"; return 1; }
  ((width * 452 >= (height - 2) * 212 && width * 452 <= (height + 2) * 212)) ||
    { echo "the window lost the proportions of 212 x 452"; return 1; }
}

set_work_area 0 0 1024 736 || exit 1
SDL_AUDIODRIVER=dummy "$player" >"$work/player.log" 2>&1 &
app=$!
window=$(find_window)
[[ -n "$window" ]] || { echo "no window"; cat "$work/player.log"; exit 1; }
wait_for_height "$window" 453 100000 ||
  { echo "the window did not grow for $points pt (is qt6ct installed?)"; echo "$geometry"; exit 1; }
wait_for_height "$window" 735 736 || true
expect_fits "$window" 736 || exit 1
[[ -n "$screenshot" ]] && { import -window root "$screenshot" || exit 1; }

set_work_area 0 0 1024 600 || exit 1
wait_for_height "$window" 599 600 || true
expect_fits "$window" 600 || exit 1

close_window "$window"
wait_exit "$app" 10
app=""
((EXIT_STATUS == 0)) || { echo "the player exited with status $EXIT_STATUS"; cat "$work/player.log"; exit 1; }
