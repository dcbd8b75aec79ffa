#!/usr/bin/env bash
# The player among the desktop's other programs, on a private server whose graph is free to stop
# (no silent stream keeps it running): another program plays a short sound (pw-play, or paplay on
# PulseAudio) and ends; 2.5 s later a click on "Play Sound" must be heard, the whole 3 s of slot
# one's tone. Then, while it plays again, the desktop's default output changes to another sink:
# the player's stream must move there within a second, as the desktop's own players' do.
# Usage: player_other_programs_test.sh <directsound-player> <analyse_recording> pipewire|pulseaudio
#        <output> (see output_env in player_session.sh)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
session=$3
if [[ "$session" == pipewire ]]; then
  source "$here/pipewire_session.sh"
  pipewire_own_bus "$0" "$@"
fi
player=$1 analyse=$2 output=$4
source "$here/x11_session.sh"
source "$here/player_session.sh"
if [[ "$session" == pipewire ]]; then
  dir() { echo "$PW_DIR"; }
  stop_servers() { pipewire_stop; }
  end_recording() { pipewire_end_recording; }
  other_player=pw-play
else
  source "$here/pulse_session.sh"
  dir() { echo "$PULSE_DIR"; }
  stop_servers() { pulse_stop; }
  end_recording() { pulse_end_recording; }
  other_player=paplay
fi
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
  stop_servers
}
trap cleanup EXIT
if [[ "$session" == pipewire ]]; then
  pipewire_start sink || { echo "could not start PipeWire"; exit 1; }
  pw_stop_keepalive
  recording=$PW_RECORDING
  (source "$here/pulse_session.sh" && player_with_tone "$player" "$PW_DIR/app"; status=$?
    rm -rf "$PULSE_DIR"; exit $status) || exit 1
else
  pulse_start sink || { echo "could not start PulseAudio"; exit 1; }
  stop_keepalive
  recording=$PULSE_RECORDING
  player_with_tone "$player" "$PULSE_DIR/app" || exit 1
fi
work=$(dir)
xvfb_start "$work" || exit 1
# The other program's sound: half a second of a 500 Hz tone.
/usr/bin/python3 - "$work/other.wav" <<'PY'
import array, math, sys, wave
samples = array.array("h")
for i in range(24000):
    s = round(8000 * math.sin(2 * math.pi * 500 * i / 48000))
    samples.extend((s, s))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(samples.tobytes())
PY

output_env "$output"
start_player "$work/player.log" "${OUTPUT_ENV[@]}" "$work/app/directsound-player" || exit 1
sleep 0.5
click 48 48  # Load Sound (slot one)
sleep 1.5    # past the second after which the player's output sleeps
"$other_player" "$work/other.wav" || { echo "$other_player failed"; exit 1; }
sleep 2.5
click 48 128  # Play Sound: 3 s of tone
sleep 3.8

# The default output changes while the sound plays.
pactl load-module module-null-sink sink_name=second >/dev/null || { echo "no second sink"; exit 1; }
second=$(pactl list short sinks | awk '$2 == "second" { print $1 }')
click 48 128
sleep 0.7
pactl set-default-sink second
player_sink() {
  pactl list sink-inputs | awk '
    /^Sink Input #/ { sink = "" }
    /^\tSink: / { sink = $2 }
    /application.name = "DirectSound Player"/ { print sink; exit }'
}
moved=no
for _ in $(seq 20); do
  [[ "$(player_sink)" == "$second" ]] && { moved=yes; break; }
  sleep 0.05
done
sleep 0.5
close_window "$window"
wait_exit "$app" 10
status=$EXIT_STATUS
app=""
end_recording || exit 1
((status == 0)) || { echo "the player exited with status $status"; cat "$work/player.log"; exit 1; }
[[ "$moved" == yes ]] ||
  { echo "the player's stream stayed on sink $(player_sink), not the new default $second"; exit 1; }

segments=$("$analyse" "$recording" --segments)
echo "sound heard (start, length in seconds, dropout windows):"
echo "$segments"
# The other program's 0.5 s, the whole 3 s Play after it, and some of the second Play before
# the change of output: lost, the first Play would leave at most 1.5 s in all.
echo "$segments" | awk '
  { total += $2; if ($2 >= 2.9) whole = 1 }
  END {
    if (!whole || total < 3.7) { print "the Play after the other program was not heard in full (" total " s of sound in all)"; exit 1 }
  }'
