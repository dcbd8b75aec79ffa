#!/usr/bin/env bash
# Closes the player's window while both slots play, pause or end, again and again: every run
# must exit with status 0 within 10 s of the close. With a writer, slot one's sound is what it
# writes (a sound of a single frame, which ends as soon as it plays). The runs go in lanes side by
# side, each a player after another on an X server of its own (run k in lane k mod lanes, so that
# every run's pattern is the one it always had): the same closes in a fraction of the time, and
# the players busier for each other.
# Usage: close_while_playing_test.sh <directsound-player> [runs] [writer of slot one's sound]
set -u
player=$1 runs=${2:-200} writer=${3:-}
lanes=4
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
x11_scratch
if [[ -n "$writer" ]]; then
  mkdir -p "$work/app/data" && cp "$player" "$work/app/" && cp "$(dirname "$player")/data/"*.wav "$work/app/data/" &&
    "$writer" "$work/app/data/Tada.wav" || exit 1
  player=$work/app/$(basename "$player")
fi
export SDL_AUDIODRIVER=dummy

# lane <index>: the runs of that lane, under an X server of its own; fails at the first bad run.
lane() {
  local folder=$work/lane$1
  mkdir "$folder" || return 1
  trap '[[ -n "$app" ]] && kill -9 "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null' EXIT
  xvfb_start "$folder" || return 1
  for run in $(seq "$1" "$lanes" "$runs"); do
    "$player" >"$folder/player.log" 2>&1 &
    app=$!
    window=$(find_window)
    [[ -n "$window" ]] || { echo "run $run: no window"; cat "$folder/player.log"; return 1; }
    click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
    # Slot one deletes itself at its end, slot two loops; then play, sometimes pause, and close
    # at a moment that varies from run to run.
    click 15 240
    click 127 272
    click 48 48
    click 160 48
    click 48 128
    click 160 128
    ((run % 3 == 0)) && click 48 168
    ((run % 4 == 0)) && click 160 168
    sleep "0.$((RANDOM % 5))"
    close_window "$window" || { echo "run $run: the close could not be sent"; return 1; }
    wait_exit "$app" 10
    if ((EXIT_STATUS == 124)); then
      # The close is in the player's queue (close_window made sure of that). Tell apart a player
      # that ignores it from one that leaves it unread until something else wakes its event loop:
      # both fail.
      wake_window "$window"
      wait_exit "$app" 5
      if ((EXIT_STATUS == 124)); then
        echo "run $run: the player did not exit within 10 s of the close, nor after a wake-up"
      else
        echo "run $run: the close was delivered but sat unread for 10 s; the player exited" \
          "(status $EXIT_STATUS) only once another message woke its event loop"
      fi
      cat "$folder/player.log"
      return 1
    fi
    if ((EXIT_STATUS != 0)); then
      echo "run $run: exit status $EXIT_STATUS"
      cat "$folder/player.log"
      return 1
    fi
    app=""
  done
}

pids=()
for index in $(seq "$lanes"); do
  (lane "$index") &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
((failed == 0)) || exit 1
echo "$runs closes, every one exited 0 ($lanes lanes)"
