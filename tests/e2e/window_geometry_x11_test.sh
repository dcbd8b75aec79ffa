#!/usr/bin/env bash
# The window's geometry on a real X server (Xvfb at 96 logical DPI) rather than Qt's offscreen
# platform: the layout tests of frm_sound_test run on the xcb platform, and the built player's
# window, as the X server reports it, has the client size of 212 x 452 pixels.
# Usage: window_geometry_x11_test.sh <directsound-player> <frm_sound_test>
set -u
player=$1 window_test=$2
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
x11_scratch
export QT_QPA_PLATFORM=xcb
xvfb_start "$work" || exit 1

"$window_test" --gtest_filter='FrmSoundTest.WindowOpens*:FrmSoundTest.Sliders*' \
  >"$work/window_test.log" 2>&1 || { cat "$work/window_test.log"; echo "layout tests failed on X"; exit 1; }
grep -q '\[  PASSED  \] 2 tests' "$work/window_test.log" || { cat "$work/window_test.log"; exit 1; }

SDL_AUDIODRIVER=dummy "$player" >"$work/player.log" 2>&1 &
app=$!
window=$(find_window)
[[ -n "$window" ]] || { echo "no window"; cat "$work/player.log"; exit 1; }
geometry=$(xdotool getwindowgeometry --shell "$window")
echo "$geometry"
grep -qx 'WIDTH=212' <<<"$geometry" && grep -qx 'HEIGHT=452' <<<"$geometry" ||
  { echo "the window is not 212 x 452"; exit 1; }
close_window "$window"
wait_exit "$app" 10
app=""
((EXIT_STATUS == 0)) || { echo "the player exited with status $EXIT_STATUS"; cat "$work/player.log"; exit 1; }
