#!/usr/bin/env bash
# The player under a Wayland compositor that draws title bars for its clients (sway, headless,
# through xdg-decoration): the window takes the compositor's bar like every other window, and
# draws no strip of its own. Checked from both ends: what the window chose (its log line) and
# asked for (WAYLAND_DEBUG: the compositor's decoration, its 212 by 452 client area alone, its
# title and app id), what sway made of it (its tree: the title, the app id, a "normal" border
# with a title bar) and the compositor's close, which ends the program cleanly.
# Usage: player_sway_test.sh <directsound-player> [screenshot.png]
# (given a file, grim takes the window with sway's title bar into it: docs/looks/wayland-sway.png)
set -u
player=$1
shot=${2:-}
command -v sway >/dev/null && command -v swaymsg >/dev/null &&
  [[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ]] ||
  { echo "skipped: needs sway and qt6-wayland"; exit 77; }
# sway refuses to run as root: it and the player run as a user of their own.
uid=65534
dir=$(mktemp -d)
chmod 755 "$dir"
sway_pid="" app=""
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$sway_pid" ]] && kill "$sway_pid" 2>/dev/null; rm -rf "$dir"' EXIT
run=$dir/runtime
mkdir -m 700 "$run" "$dir/home"
chown "$uid:$uid" "$run" "$dir/home"
printf '%s\n' 'output HEADLESS-1 resolution 1024x768' 'xwayland disable' >"$dir/config"
as_user() {
  setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$run" "$@"
}
# A copy the user can reach wherever the build lies (a folder under /root is closed to it).
mkdir -p "$dir/app/data" && cp "$player" "$dir/app/" && cp "$(dirname "$player")/data/"*.wav "$dir/app/data/" &&
  chmod -R a+rX "$dir/app" || exit 1
player=$dir/app/${player##*/}
# The address sanitizer's build checks no leaks here: Qt's Wayland platform loads Mesa's EGL to
# ask for buffers, and the unloaded driver's allocations, whose frames no stack names any more,
# read as leaks at the exit. (The weston test checks the Wayland path's leaks.)
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
as_user test -x "$player" || { echo "user $uid cannot run $player"; exit 1; }
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 as_user sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
sway_pid=$!
socket=""
for _ in $(seq 200); do
  socket=$(find "$run" -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' | head -n 1)
  [[ -n "$socket" ]] && compgen -G "$run/sway-ipc.*.sock" >/dev/null && break
  sleep 0.05
done
[[ -n "$socket" ]] || { echo "sway did not start"; cat "$dir/sway.log"; exit 1; }
SWAYSOCK=$(compgen -G "$run/sway-ipc.*.sock" | head -n 1)
export SWAYSOCK

as_user WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
  QT_LOGGING_RULES="directsound.window.info=true" SDL_AUDIODRIVER=dummy \
  "$player" >"$dir/player.log" 2>&1 &
app=$!
# The player's window as sway holds it: its name, app id, border and rectangles.
cat >"$dir/window.py" <<'PY'
import json, sys
def walk(node):
    if node.get("app_id") == "directsound-player":
        yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
for n in list(walk(json.load(sys.stdin)))[:1]:
    w, d, r = n["window_rect"], n["deco_rect"], n["rect"]
    print("name=%s|app_id=%s|border=%s|window=%dx%d|title_bar=%dx%d|shot=%d,%d %dx%d" % (
        n["name"], n["app_id"], n["border"], w["width"], w["height"], d["width"], d["height"],
        r["x"] - 2, d["y"] - 2, r["width"] + 4, r["height"] + d["height"] + 4))
PY
window() { swaymsg -t get_tree | /usr/bin/python3 "$dir/window.py"; }
seen=""
for _ in $(seq 300); do
  seen=$(window)
  [[ "$seen" == *"title_bar="*x[1-9]* ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$seen" ]] || { echo "the player's window never reached sway's tree"; tail -20 "$dir/player.log"; exit 1; }
fail() { echo "$1"; exit 1; }

echo "what the window chose:"
grep -m 1 '^directsound.window: title bar' "$dir/player.log"
grep -qx 'directsound.window: title bar: the compositor'"'"'s (it offers server-side decorations)' \
  "$dir/player.log" || fail "the window did not choose the compositor's title bar"
echo "the window's requests:"
grep -oE '(xdg_toplevel@[0-9]+\.(set_title|set_app_id|set_min_size|set_max_size)\([^)]*\)|zxdg_decoration_manager_v1@[0-9]+\.get_toplevel_decoration|zxdg_toplevel_decoration_v1@[0-9]+\.configure\([0-9]+\))' \
  "$dir/player.log" | sed 's/@[0-9]*//' | sort -u | tee "$dir/requests"
grep -qx 'zxdg_decoration_manager_v1.get_toplevel_decoration' "$dir/requests" ||
  fail "the window did not ask for the compositor's decoration"
# 2 is server side, the compositor's answer.
grep -qx 'zxdg_toplevel_decoration_v1.configure(2)' "$dir/requests" ||
  fail "the compositor did not take the decoration on itself"
grep -qx 'xdg_toplevel.set_title("DirectSound Player")' "$dir/requests" || fail "no title asked for"
grep -qx 'xdg_toplevel.set_app_id("directsound-player")' "$dir/requests" ||
  fail "the window does not name its desktop entry"
# The client area alone: no strip of its own above it.
grep -qx 'xdg_toplevel.set_min_size(212, 452)' "$dir/requests" &&
  grep -qx 'xdg_toplevel.set_max_size(212, 452)' "$dir/requests" ||
  fail "the window asks for another size than its fixed 212 by 452"
echo "sway's window: $seen"
[[ "$seen" =~ ^name=DirectSound\ Player\|app_id=directsound-player\|border=normal\|window=212x452\|title_bar=[0-9]+x[1-9][0-9]*\| ]] ||
  fail "sway does not hold the window with its title in its own title bar"

if [[ -n "$shot" ]]; then
  area=${seen##*|shot=}
  as_user WAYLAND_DISPLAY="$socket" grim -g "$area" - >"$shot" || fail "grim took no screenshot"
  echo "screenshot: $shot"
fi

# The compositor's close (sway's kill: xdg_toplevel.close) ends the program, status 0.
swaymsg "[app_id=\"directsound-player\"] kill" >/dev/null || fail "swaymsg could not close the window"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the player did not end on the compositor's close"
wait "$app"
status=$?
app=""
echo "the player ended on the compositor's close with status $status"
((status == 0)) || { tail -20 "$dir/player.log"; exit 1; }
