#!/usr/bin/env bash
# The built player meeting a failure under Xvfb: a message box that names the failure appears,
# OK ends the program cleanly with status 1, never a signal.
#   player_error_test.sh <directsound-player> startup       no sound device can be opened
#   player_error_test.sh <directsound-player> <kind>        Tada.wav is empty|header|noise|text|missing
#                                                           or a FIFO that no one writes, and slot
#                                                           one's "Load Sound" is clicked
#   player_error_test.sh <directsound-player> truncated|hugechunk <claim_huge_data_chunk>
#       Tada.wav cut in the middle, or claiming a 2 GB data chunk: it loads what is there and
#       plays, memory stays bounded, and the window closes with status 0
set -u
player=$1 mode=$2 claim_huge_data_chunk=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
work=$(mktemp -d)
app=""
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$work"' EXIT

# The program looks for data/ beside its own file: give it a copy with a bad Tada.wav.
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
  *) echo "unknown mode $mode"; exit 2 ;;
esac

xvfb_start "$work" || exit 1

SDL_AUDIODRIVER=$driver "$work/app/directsound-player" >"$work/player.log" 2>&1 &
app=$!
windows() { xdotool search --onlyvisible --name '^DirectSound Player$' 2>/dev/null; }
if [[ "$mode" != startup ]]; then
  main=$(find_window)
  [[ -n "$main" ]] || { echo "no window"; exit 1; }
  xdotool mousemove --window "$main" 48 48 click 1
fi
if [[ "$mode" == truncated || "$mode" == hugechunk ]]; then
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
  ((EXIT_STATUS == 0)) || exit 1
  exit 0
fi
# The program waits for the box to be answered: it must not have ended by itself.
sleep 0.5
kill -0 "$app" 2>/dev/null || { wait "$app"; echo "ended with status $? before OK"; exit 1; }
# The message box: a window of the program's title other than the main one. OK is its default
# button: press Return in it until the program has ended. The box must have been there: an end
# without one would be a failure reported to no one.
status=124
boxes=0
for _ in $(seq 100); do
  for w in $(xdotool search --name '^DirectSound Player$' 2>/dev/null); do
    [[ "$w" == "${main:-none}" ]] && continue
    boxes=$((boxes + 1))
    xdotool key --window "$w" Return 2>/dev/null
  done
  sleep 0.1
  if ! kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; break; fi
done
app=""
echo "mode $mode: exit status $status"
((status == 1)) || { cat "$work/player.log"; exit 1; }
((boxes > 0)) || { echo "no message box appeared"; exit 1; }
