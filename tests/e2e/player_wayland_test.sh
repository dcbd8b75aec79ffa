#!/usr/bin/env bash
# The player native on Wayland: a headless weston (no display, no input of its own) and the
# program on Qt's Wayland platform. Its window must ask for its fixed size and its title (the
# client's own requests, WAYLAND_DEBUG) and its desktop entry's name (its app id), choose its own
# title bar since weston draws none for its clients (its log line), carry that bar (the whole
# title, minimize and close, no maximize: its controls are on the accessibility bus), and play:
# an assistive tool presses slot one's "Load Sound" and "Play Sound", and SDL's disk driver gets
# the sound. Runs in a private D-Bus session, where the accessibility bus starts on demand.
# Usage: player_wayland_test.sh <directsound-player>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/atspi_session.sh"
atspi_own_session "$0" "$@"
player=$1
command -v weston >/dev/null && [[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ]] ||
  { echo "skipped: needs weston and qt6-wayland"; exit 77; }
dir=$(mktemp -d)
weston_pid="" app=""
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$weston_pid" ]] && kill "$weston_pid" 2>/dev/null; rm -rf "$dir"' EXIT
export XDG_RUNTIME_DIR=$dir/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=wayland-test --use-pixman --width=640 --height=800 \
  >"$dir/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [[ -S "$XDG_RUNTIME_DIR/wayland-test" ]] && break; sleep 0.05; done
[[ -S "$XDG_RUNTIME_DIR/wayland-test" ]] || { echo "weston did not start"; cat "$dir/weston.log"; exit 1; }

env -u DISPLAY WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
  QT_LOGGING_RULES="directsound.window.info=true" \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/out.raw" \
  "$player" >"$dir/player.log" 2>&1 &
app=$!
atspi wait || { echo "the player's controls never reached the bus"; tail -20 "$dir/player.log"; exit 1; }
requests() { grep -oE 'xdg_toplevel@[0-9]+\.(set_title|set_app_id|set_min_size|set_max_size)\([^)]*\)' "$dir/player.log" | sed 's/@[0-9]*//' | sort -u; }
echo "the window's requests:"
requests
requests | grep -qx 'xdg_toplevel.set_title("DirectSound Player")' ||
  { echo "no title asked for"; exit 1; }
requests | grep -qx 'xdg_toplevel.set_app_id("directsound-player")' ||
  { echo "the window does not name its desktop entry"; exit 1; }
echo "what the window chose:"
grep -m 1 '^directsound.window: title bar' "$dir/player.log"
grep -qx 'directsound.window: title bar: the window'"'"'s own (the compositor draws none)' \
  "$dir/player.log" || { echo "the window did not choose its own title bar"; exit 1; }
# 212 wide; 452 of client area below its own title bar.
size=$(requests | sed -n 's/^xdg_toplevel\.set_max_size(\(.*\))$/\1/p' | tail -1)
width=${size%%,*} height=${size##*, }
[[ "$width" == 212 ]] && ((height > 452 && height < 500)) ||
  { echo "the window asks for $size, not 212 by 452 and a title bar"; exit 1; }
requests | grep -qx "xdg_toplevel.set_min_size($size)" || { echo "the window's size is not fixed"; exit 1; }
[[ "$(atspi enabled "Close")" == 1 && "$(atspi enabled "Minimize")" == 1 ]] ||
  { echo "the window's own title bar has no close and minimize"; exit 1; }
atspi press "Sound One: Load Sound" "Sound One: Play Sound" || exit 1
sleep 1
kill -0 "$app" 2>/dev/null || { echo "the player ended"; cat "$dir/player.log"; exit 1; }
/usr/bin/python3 - "$dir/out.raw" <<'PY' || exit 1
import array, sys
data = array.array("f", open(sys.argv[1], "rb").read()[: 4 * 96000 * 2])
peak = max((abs(x) for x in data), default=0)
print(f"SDL's disk driver got {len(data) // 2} frames, peak {peak:.3f}")
sys.exit(0 if peak > 0.05 else 1)
PY
