#!/usr/bin/env bash
# The built player meeting a failure under Xvfb: a message box that names the failure appears,
# OK ends the program cleanly with status 1, never a signal.
#   player_error_test.sh <directsound-player> startup       no sound device can be opened
#   player_error_test.sh <directsound-player> <kind>        Tada.wav is empty|header|noise|text|missing
#                                                           or a FIFO that no one writes, and slot
#                                                           one's "Load Sound" is clicked
#   player_error_test.sh <directsound-player> threads-window|threads-device|threads-load
#       as an unprivileged user of its own whose limit of processes (ulimit -u) leaves too few threads: to
#       open the window (one line on standard error, status 1, no window), to open the sound
#       device (the start-up box), to load a sound while slot two plays (the load's box). Exits
#       77 (skipped) where this process may not run the player as another user.
#   player_error_test.sh <directsound-player> truncated|hugechunk <claim_huge_data_chunk>
#       Tada.wav cut in the middle, or claiming a 2 GB data chunk: it loads what is there and
#       plays, memory stays bounded, and the window closes with status 0
#   player_error_test.sh <directsound-player> noserver|noserver-debug
#       no sound server runs and PipeWire's client configuration is missing (as without
#       pipewire-bin): every output is tried, and standard error holds one line that names each
#       and says what the player needs; with DIRECTSOUND_PLAYER_DEBUG set the libraries' own
#       messages (ALSA's) are there too
#   player_error_test.sh <directsound-player> noruntime
#       XDG_RUNTIME_DIR is unset and the PipeWire output is named: the line says so
#   player_error_test.sh <directsound-player> addrspace
#       an address space of 100 MiB (prlimit --as): one line that says the threads' stacks find
#       no room, status 1, no window
#   player_error_test.sh <directsound-player> noproc
#       /proc is not mounted (an empty one in a mount namespace of its own) and the player runs
#       in a working folder whose data/Tada.wav is not a sound: it still finds its own data
#       beside its file and plays it. Exits 77 (skipped) where this process may not mount.
set -u
player=$1 mode=$2 claim_huge_data_chunk=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
x11_scratch

# The program looks for data/ beside its own file: give it a copy with a bad Tada.wav.
chmod 755 "$work"
mkdir -p "$work/app/data"
cp "$player" "$work/app/"
cp "$(dirname "$player")/data/"*.wav "$work/app/data/"
tada=$work/app/data/Tada.wav
driver=dummy
case "$mode" in
  startup) driver=no-such-driver ;;
  empty) : >"$tada" ;;
  header) head -c 44 "$tada" >"$work/h" && mv "$work/h" "$tada" ;;
  noise) head -c 4096 /dev/urandom >"$tada" ;;
  text) echo "this is not a sound" >"$tada" ;;
  missing) rm "$tada" ;;
  fifo) rm "$tada" && mkfifo "$tada" ;;
  truncated) head -c 40000 "$tada" >"$work/t" && mv "$work/t" "$tada" ;;
  hugechunk) "$claim_huge_data_chunk" "$tada" || exit 1 ;;
  # Threads the user may start beside the main one: the window needs three (the toolkit's display
  # reader and D-Bus connection, the sound library's opener), the device two more (its service
  # thread and the output's), a load while a sound plays one more.
  threads-window) limit=3 ;;
  threads-device) limit=4 ;;
  threads-load) limit=5 ;;
  noproc) ;;
  noserver | noserver-debug | noruntime | addrspace) ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
run=() run_in=()
# What the player's environment loses or gains: unset SDL_AUDIODRIVER lets it try every output.
environment=(SDL_AUDIODRIVER="$driver")
case "$mode" in
  noserver | noserver-debug)
    mkdir "$work/no-config"
    environment=(-u SDL_AUDIODRIVER -u PULSE_SERVER -u PIPEWIRE_REMOTE -u PIPEWIRE_DEBUG
      PIPEWIRE_CONFIG_DIR="$work/no-config")
    [[ "$mode" == noserver-debug ]] && environment+=(DIRECTSOUND_PLAYER_DEBUG=1)
    ;;
  noruntime) environment=(-u XDG_RUNTIME_DIR -u PIPEWIRE_RUNTIME_DIR DIRECTSOUND_PLAYER_OUTPUT=pipewire) ;;
  addrspace) run=(prlimit --as=$((100 << 20)) --) ;;
esac
if [[ "$mode" == threads-* ]]; then
  ((EUID == 0)) && command -v setpriv >/dev/null ||
    { echo "skipped: needs root to run the player as another user"; exit 77; }
  chmod -R a+rX "$work/app"
  # A user of its own: the limit counts every process of the user, and other tests run beside.
  uid=$((61000 + $$ % 4000))
  run=(setpriv --reuid="$uid" --regid="$uid" --clear-groups bash -c "ulimit -u $limit && exec \"\$0\"")
  mkdir -m 700 "$work/runtime" && chown "$uid" "$work/runtime" && export XDG_RUNTIME_DIR=$work/runtime
fi

if [[ "$mode" == noproc ]]; then
  mkdir -p "$work/cwd/data" && echo "this is not a sound" >"$work/cwd/data/Tada.wav"
  unshare -m true 2>/dev/null || { echo "skipped: this process may not mount"; exit 77; }
  # The sanitizers read their options and, at the end, the threads from /proc.
  grep -q __asan_init "$player" && { echo "skipped: the address sanitizer needs /proc"; exit 77; }
  run=(unshare -m --propagation private bash -c 'mount -t tmpfs none /proc && cd "$1" && exec "$0"')
  run_in=("$work/cwd")
fi

xvfb_start "$work" || exit 1

env "${environment[@]}" "${run[@]}" "$work/app/directsound-player" "${run_in[@]}" >"$work/player.log" 2>&1 &
app=$!
windows() { xdotool search --onlyvisible --name '^DirectSound Player$' 2>/dev/null; }
if [[ "$mode" == threads-window || "$mode" == addrspace ]]; then
  wait_exit "$app" 20
  app=""
  echo "mode $mode: exit status $EXIT_STATUS; $(cat "$work/player.log")"
  ((EXIT_STATUS == 1)) || exit 1
  expected="cannot start its threads: no thread could start (the limit of processes"
  [[ "$mode" == addrspace ]] && expected="cannot start its threads: no room in the address space"
  [[ "$(wc -l <"$work/player.log")" == 1 ]] && grep -qF "$expected" "$work/player.log" ||
    { echo "expected one line that says: $expected"; exit 1; }
  exit 0
fi
if [[ "$mode" == threads-load ]]; then
  main=$(find_window)
  [[ -n "$main" ]] || { echo "no window"; cat "$work/player.log"; exit 1; }
  xdotool mousemove --window "$main" 135 272 click 1  # Loop (slot 1)
  xdotool mousemove --window "$main" 168 48 click 1   # Load Sound (slot 1)
  xdotool mousemove --window "$main" 168 128 click 1  # Play Sound (slot 1): the output opens
  sleep 1
  xdotool mousemove --window "$main" 48 48 click 1    # Load Sound (slot 0)
elif [[ "$mode" != startup && "$mode" != threads-device && "$mode" != noserver* &&
  "$mode" != noruntime ]]; then
  main=$(find_window)
  [[ -n "$main" ]] || { echo "no window"; exit 1; }
  xdotool mousemove --window "$main" 48 48 click 1
fi
if [[ "$mode" == truncated || "$mode" == hugechunk || "$mode" == noproc ]]; then
  sleep 0.5
  xdotool mousemove --window "$main" 48 128 click 1   # Play Sound: the slot was loaded
  sleep 0.5
  kill -0 "$app" 2>/dev/null || { echo "the player ended"; cat "$work/player.log"; exit 1; }
  [[ -z "$(windows | grep -vx "$main")" ]] || { echo "an error was reported"; exit 1; }
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$app/status")
  echo "resident memory ${rss} kB"
  ((rss < 200000)) || { echo "memory not bounded"; exit 1; }
  close_window "$main"
  wait_exit "$app" 5
  app=""
  echo "mode $mode: exit status $EXIT_STATUS"
  ((EXIT_STATUS == 0)) || { cat "$work/player.log"; exit 1; }
  exit 0
fi
# WM_NAME of each mapped window that is titled "DirectSound Player" in _NET_WM_NAME and is not the
# main window (212 by 452), one a line.
box_wm_names() {
  /usr/bin/python3 - <<'PY'
from Xlib import X, display, error
d = display.Display()
title = d.intern_atom("_NET_WM_NAME")
def walk(w):
    try:
        children = w.query_tree().children
    except error.XError:
        return
    for c in children:
        try:
            name = c.get_full_text_property(title)
            mapped = c.get_attributes().map_state == X.IsViewable
            g = c.get_geometry()
            if mapped and name == "DirectSound Player" and (g.width, g.height) != (212, 452):
                print(repr(c.get_wm_name() or ""))
        except error.XError:
            pass
        walk(c)
walk(d.screen().root)
PY
}
# The program waits for the box to be answered: it must not have ended by itself.
sleep 0.5
kill -0 "$app" 2>/dev/null || { wait "$app"; echo "ended with status $? before OK"; exit 1; }
# The message box: a window of the program's title other than the main one. OK is its default
# button: press Return in it until the program has ended. The box must have been there: an end
# without one would be a failure reported to no one.
status=124
boxes=0
box_names=""
for _ in $(seq 100); do
  for w in $(xdotool search --name '^DirectSound Player$' 2>/dev/null); do
    [[ "$w" == "${main:-none}" ]] && continue
    boxes=$((boxes + 1))
    [[ -z "$box_names" ]] && box_names=$(box_wm_names)
    xdotool key --window "$w" Return 2>/dev/null
  done
  sleep 0.1
  if ! kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; break; fi
done
app=""
echo "mode $mode: exit status $status"
((status == 1)) || { cat "$work/player.log"; exit 1; }
((boxes > 0)) || { echo "no message box appeared"; exit 1; }
# Its title is in both of X11's names: older tools and window managers read WM_NAME alone.
[[ "$box_names" == "'DirectSound Player'" ]] || { echo "the box's WM_NAME: $box_names"; exit 1; }
# A start-up failure's box says the fixed text; what failed (the outputs tried and why) is on
# standard error.
if [[ "$mode" == startup ]]; then
  grep -q "^DirectSound Player: .*no audio system: sdl: " "$work/player.log" ||
    { echo "standard error does not say which output failed and why:"; cat "$work/player.log"; exit 1; }
fi
# Where no server runs: each output in the order tried, why it failed, what is needed; nothing
# of the libraries' own unless asked for.
needed="The player needs a running sound server (PipeWire or PulseAudio) or an ALSA device"
case "$mode" in
  noserver)
    cat "$work/player.log"
    [[ "$(wc -l <"$work/player.log")" == 1 ]] ||
      { echo "expected one line on standard error"; exit 1; }
    line=$(cat "$work/player.log")
    [[ "$line" =~ ^DirectSound\ Player:\ .*:\ pipewire:\ no\ PipeWire\ server\ at\ [^\;]*\;\ pulseaudio:\ no\ PulseAudio\ server\ [^\;]*\;\ sdl:\ [^\;]*\.\ (.*)$ &&
      "${BASH_REMATCH[1]}" == "$needed" ]] ||
      { echo "the line does not name each output and what is needed"; exit 1; }
    ;;
  noserver-debug)
    grep -q "^ALSA lib " "$work/player.log" && grep -qF "$needed" "$work/player.log" ||
      { echo "asked for, the libraries' messages are missing:"; cat "$work/player.log"; exit 1; }
    ;;
  noruntime)
    cat "$work/player.log"
    grep -q "^DirectSound Player: .*pipewire: no runtime folder: XDG_RUNTIME_DIR is not set" \
      "$work/player.log" || { echo "the line does not say the runtime folder is missing"; exit 1; }
    ;;
esac
