#!/usr/bin/env bash
# Takes the README's screenshot of the real window under Xvfb: slot one loaded with volume and
# pan control, slot two empty. Writes docs/screenshot.png.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player=${1:-$top/build/normal/bin/directsound-player}
work=$(mktemp -d)
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 640x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "${app:-}" "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
SDL_AUDIODRIVER=dummy "$player" >"$work/player.log" 2>&1 &
app=$!
window=$(timeout 20 xdotool search --sync --name '^DirectSound Player$' | head -n 1)
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.2; }
click 15 288    # Pan (slot 0)
click 15 304    # Volume (slot 0)
click 48 48     # Load Sound (slot 0)
mkdir -p "$top/docs"
import -window "$window" "$top/docs/screenshot.png"
echo "wrote docs/screenshot.png"
