#!/usr/bin/env bash
# The window carries the program's own icon on X (Xvfb): _NET_WM_ICON holds square images, among
# them one of 32 pixels or more, drawn from packaging/directsound-player.svg (its left speaker
# orange, its right one teal), and WM_CLASS names the desktop entry.
# Usage: window_icon_x11_test.sh <directsound-player>
set -u
player=$1
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
x11_scratch
export QT_QPA_PLATFORM=xcb
xvfb_start "$work" || exit 1
SDL_AUDIODRIVER=dummy "$player" >"$work/player.log" 2>&1 &
app=$!
window=$(find_window)
[[ -n "$window" ]] || { echo "no window"; cat "$work/player.log"; exit 1; }
xprop -id "$window" WM_CLASS
xprop -id "$window" WM_CLASS | grep -q '"directsound-player"' || { echo "WM_CLASS names another program"; exit 1; }
/usr/bin/python3 - "$window" <<'PY' || exit 1
import sys
from Xlib import X, display

d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1], 0))
prop = w.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
if prop is None:
    sys.exit("_NET_WM_ICON: missing")
data, images = list(prop.value), []
while len(data) >= 2:
    width, height = data[0], data[1]
    images.append((width, height, data[2 : 2 + width * height]))
    data = data[2 + width * height :]
print("_NET_WM_ICON:", " ".join(f"{w}x{h}" for w, h, _ in images))
width, height, pixels = max(images)
if width != height or width < 32 or len(pixels) != width * height:
    sys.exit("no square image of 32 pixels or more")


def colour(x, y):  # in the SVG's 128-unit frame; ARGB
    p = pixels[int(y * height / 128) * width + int(x * width / 128)]
    return (p >> 24) & 255, (p >> 16) & 255, (p >> 8) & 255, p & 255


def near(got, want):
    return got[0] > 200 and all(abs(g - w) < 40 for g, w in zip(got[1:], want))


left, right = colour(20, 96), colour(108, 96)
print(f"left speaker ARGB {left}, right speaker ARGB {right}")
if not (near(left, (0xE8, 0x91, 0x3A)) and near(right, (0x3A, 0xA6, 0xA0))):
    sys.exit("the icon is not the program's own")
PY
close_window "$window"
wait_exit "$app" 10
app=""
((EXIT_STATUS == 0)) || { echo "the player exited with status $EXIT_STATUS"; cat "$work/player.log"; exit 1; }
