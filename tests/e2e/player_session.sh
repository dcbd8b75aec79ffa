#!/usr/bin/env bash
# Driving the player under Xvfb (source x11_session.sh first, then this file):
#   start_player <log> <program> [arguments]
#                                  starts the program (SDL_AUDIODRIVER and the like come from the
#                                  caller's environment) with its output in <log>; sets app to
#                                  its pid and window to its window; fails when none came up. The
#                                  program may be a command that execs the player (setpriv ...)
#   output_env <output>            sets OUTPUT_ENV to the command prefix (env ...) that has the
#                                  player play through <output>: pipewire or pulseaudio, SDL's
#                                  driver of that name; native-pipewire or native-pulse, the
#                                  player's own output; default, none named (the player chooses)
#   click <x> <y>                  clicks the window at that point
#   play_looping                   slot one: ticks Loop, loads and plays
#   play_pause_resume_stop [cmd]   slot one: loads, plays 0.6 s (cmd runs after 0.3 s of it),
#                                  pauses 0.6 s, plays 0.4 s, stops
#   thread_report <pid>...         a line per thread of those processes: its major faults (pages
#                                  read from disk), involuntary switches and time spent waiting
#                                  to run, so that a test that heard a dropout can say who stalled
#   wakeups_over <pid> <seconds>   prints how many times the process's threads woke (their context
#                                  switches) in that many seconds from now
#   close_and_expect_exit <log>   closes the window and fails unless the program ends with
#                                  status 0 within 15 s (the watchdog): else it shows where its
#                                  threads wait, and <log>
#   fail_with_report <report>      prints a thread_report taken before and exits 1
#   close_and_end_recording <log>  with sound_server.sh: closes the window, waits up to 10 s for
#                                  the program to end and stops the sink's recording; fails unless
#                                  the recording is whole and the program exited with status 0
#                                  (then shows <log>)
#   expect_two_stretches <segments>
#                                  fails unless analyse_recording's --segments show what
#                                  play_pause_resume_stop plays: two stretches without dropouts
#                                  and the pause's silence between them
#   player_with_tone <player> <folder>
#                                  copies the program into <folder> with a data/Tada.wav that is a
#                                  steady 1 kHz tone at -6 dBFS (3 s, 44.1 kHz, loops seamlessly),
#                                  so that analyse_recording can find every dropout in what slot
#                                  one plays: a dropout can be told from the sound itself only in
#                                  a steady tone
# shellcheck disable=SC2034  # app, window, OUTPUT_ENV are set here for the scripts that source this
app=""
window=""
OUTPUT_ENV=()

output_env() {
  case "$1" in
    default) OUTPUT_ENV=(env -u SDL_AUDIODRIVER -u DIRECTSOUND_PLAYER_OUTPUT) ;;
    native-pipewire) OUTPUT_ENV=(env -u SDL_AUDIODRIVER DIRECTSOUND_PLAYER_OUTPUT=pipewire) ;;
    native-pulse) OUTPUT_ENV=(env -u SDL_AUDIODRIVER DIRECTSOUND_PLAYER_OUTPUT=pulseaudio) ;;
    *) OUTPUT_ENV=(env -u DIRECTSOUND_PLAYER_OUTPUT SDL_AUDIODRIVER="$1") ;;
  esac
}

start_player() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  app=$!
  window=$(find_window)
  [[ -n "$window" ]] || { echo "no window"; cat "$log"; return 1; }
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

play_looping() {
  click 15 272  # Loop (slot 0)
  click 48 48   # Load Sound
  click 48 128  # Play Sound
}

play_pause_resume_stop() {
  sleep 0.5
  click 48 48   # Load Sound (slot 0)
  sleep 0.3
  click 48 128  # Play Sound
  sleep 0.3
  "$@"          # the caller's look while it plays, if any
  sleep 0.3
  click 48 168  # Pause Sound
  sleep 0.6
  click 48 128  # Play Sound: resumes
  sleep 0.4
  click 48 208  # Stop Sound
  sleep 0.5
}

thread_report() {
  local pid task
  for pid in "$@"; do
    for task in /proc/"$pid"/task/*; do
      [[ -r "$task/stat" ]] || continue
      awk -v who="$pid/$(cat "$task/comm" 2>/dev/null)" \
        -v switches="$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null)" \
        -v waited="$(awk '{printf "%.0f", $2 / 1e6}' "$task/schedstat" 2>/dev/null)" \
        '{ sub(/^.*\) /, ""); print who " (policy " $39 ", priority " $38 "): " $10 " major faults, " switches " involuntary switches, " waited " ms waiting to run" }' \
        "$task/stat" 2>/dev/null
    done
  done
}

switches_now() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches/ { total += $2 } END { print total + 0 }'
}

wakeups_over() {
  local before
  before=$(switches_now "$1")
  sleep "$2"
  echo $(($(switches_now "$1") - before))
}

close_and_expect_exit() {
  close_window "$window" || { echo "the window is gone"; return 1; }
  wait_exit "$app" 15
  local status=$EXIT_STATUS
  if ((status == 124)); then
    echo "the player did not end within 15 s of the close: its window's thread waits"
    gdb -batch -p "$app" -ex 'thread apply all bt 8' 2>/dev/null | grep -E '^(Thread|#)' | head -60
    cat "$1"
    return 1
  fi
  app=""
  echo "exit status $status"
  ((status == 0)) || { cat "$1"; return 1; }
}

close_and_end_recording() {
  close_window "$window"
  wait_exit "$app" 10
  local status=$EXIT_STATUS
  ((status == 124)) || app=""
  server_end_recording || return 1
  ((status == 0)) || { echo "the player exited with status $status"; cat "$1"; return 1; }
}

fail_with_report() {
  echo "per thread, taken before the close:"
  echo "$1"
  exit 1
}

expect_two_stretches() {
  # Play until pause (about 0.6 s), then from the resume until stop (about 0.4 s), with the
  # pause's silence (about 0.6 s) between them.
  echo "$1" | awk '
    { start[NR] = $1; length_[NR] = $2; if ($3 != 0) { print "dropouts in stretch " NR; bad = 1 } }
    END {
      if (bad) exit 1
      if (NR != 2) { print "expected two stretches of sound, heard " NR; exit 1 }
      gap = start[2] - (start[1] + length_[1])
      if (length_[1] < 0.35 || length_[1] > 1.0) { print "first stretch " length_[1] " s"; exit 1 }
      if (length_[2] < 0.2 || length_[2] > 0.8) { print "second stretch " length_[2] " s"; exit 1 }
      if (gap < 0.35 || gap > 1.0) { print "pause " gap " s"; exit 1 }
    }'
}

player_with_tone() {
  local player=$1 folder=$2
  mkdir -p "$folder/data"
  cp "$player" "$folder/" && cp "$(dirname "$player")/data/Chimes.wav" "$folder/data/" &&
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/tone_wav.py" "$folder/data/Tada.wav" 1000 16384 \
      44100 $((3 * 44100))  # 3000 whole cycles
}
