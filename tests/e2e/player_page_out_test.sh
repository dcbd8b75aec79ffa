#!/usr/bin/env bash
# The kernel takes pages of the playing player back, as on a machine short of memory or one whose
# kernel pages out memory it finds idle (page_out: every file-backed page only the player maps,
# every 20 ms for 3 s). Its audio thread must not fault a single page in from disk meanwhile;
# unlocked it faulted 33 to 66 in three runs of four (the code it runs, each a wait for the disk,
# and on a slow disk a silence as long; in the fourth another thread's read had brought the pages
# back first). The player is a copy of its own, so that its code is mapped by it alone, and
# plays a looping sound through SDL's dummy driver: two minutes long (42 MB decoded), and played
# faster, so that its copies at other rates are made too. Whatever is loaded, the player locks no
# more than its audio path's code and constants: under 64 MB (locking every page it touched took
# 327 MB idle, and gigabytes with a large sound).
#   all           the player may lock without a limit (CAP_IPC_LOCK, or ulimit -l unlimited)
#   within-limit  it may not (CAP_IPC_LOCK taken away, ulimit -l 8192 as on a Debian desktop):
#                 it locks its audio path within that limit
# Usage: player_page_out_test.sh <directsound-player> <page_out> all|within-limit
# Exits 77 (skipped) where this process may not lock memory without a limit (all) or page out
# another's.
set -u
player=$1 page_out=$2 mode=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x11_session.sh"
source "$here/player_session.sh"
dir=$(mktemp -d)
trap '[[ -n "$app" ]] && kill "$app" 2>/dev/null; [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$dir"' EXIT

ipc_lock=$(( (0x$(awk '/^CapEff:/ {print $2}' /proc/self/status) >> 14) & 1 ))
limit_kib=8192
if [[ "$mode" == all ]]; then
  if ((ipc_lock == 0)) && [[ "$(ulimit -l)" != unlimited ]]; then
    echo "skipped: this process may not lock memory without a limit"
    exit 77
  fi
  run=()
else
  [[ "$(ulimit -l)" != unlimited ]] && (($(ulimit -l) < limit_kib)) && limit_kib=$(ulimit -l)
  ulimit -l "$limit_kib" || exit 1
  run=()
  ((ipc_lock == 1)) && run=(setpriv --bounding-set=-ipc_lock --)
fi
mkdir -p "$dir/app" && cp "$player" "$dir/app/" && cp -r "$(dirname "$player")/data" "$dir/app/" || exit 1
sox -n -r 44100 -c 2 -b 16 "$dir/app/data/Tada.wav" synth 120 sine 1000 vol 0.3 || exit 1
xvfb_start "$dir" || exit 1
SDL_AUDIODRIVER=dummy start_player "$dir/player.log" "${run[@]}" "$dir/app/directsound-player" ||
  exit 1
audio_thread() {
  local task
  for task in /proc/"$app"/task/*; do
    [[ "$(cat "$task/comm" 2>/dev/null)" == SDLAudioP* ]] && { echo "$task"; return; }
  done
}
click 15 256  # Frequency (slot 0)
click 15 272  # Loop
click 48 48   # Load Sound
# The sound takes a moment to load, and "Play Sound" is greyed until it has: a click before then
# does nothing, so click until the output's audio thread runs.
audio_thread=""
for _ in $(seq 60); do
  click 48 128  # Play Sound
  sleep 0.25
  audio_thread=$(audio_thread)
  [[ -n "$audio_thread" ]] && break
done
[[ -n "$audio_thread" ]] || { echo "the player has no audio thread"; exit 1; }
sleep 1
# The frequency slider: from 44100 Hz up by page steps, and the sound's copies are made.
click 60 352
sleep 2
faults() { awk '{print $12}' "$audio_thread/stat"; }
locked_kib=$(awk '/^VmLck:/ {print $2}' "/proc/$app/status")
before=$(faults)
"$page_out" "$app" 3 20
status=$?
((status == 77)) && { echo "skipped: the kernel does not let this process page out another's"; exit 77; }
((status == 0)) || { echo "page_out failed ($status)"; exit 1; }
after=$(faults)
kill -0 "$app" 2>/dev/null || { echo "the player died"; cat "$dir/player.log"; exit 1; }
echo "locked: $locked_kib kB; the audio thread's pages read from disk while paged out: $((after - before))"
((locked_kib > 0)) || { echo "the player locked nothing"; exit 1; }
((locked_kib < 65536)) || { echo "the player locked more than its audio path"; exit 1; }
[[ "$mode" == all ]] || ((locked_kib <= limit_kib)) ||
  { echo "the player locked more than its limit of $limit_kib kB"; exit 1; }
((after == before)) || { echo "the audio thread waited for the disk"; exit 1; }
close_window "$window"
wait_exit "$app" 10
((EXIT_STATUS == 0)) || { echo "the player exited with status $EXIT_STATUS"; cat "$dir/player.log"; exit 1; }
app=""
