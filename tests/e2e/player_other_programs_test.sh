#!/usr/bin/env bash
# The player among the desktop's other programs, on a private server whose graph is free to stop
# (no silent stream keeps it running): another program plays a short sound (pw-play, or paplay on
# PulseAudio) and ends; 2.5 s later a click on "Play Sound" must be heard, the whole 3 s of slot
# one's tone. Then, while it plays again, the desktop's default output changes to another sink:
# the player's stream must move there within a second, as the desktop's own players' do.
# Usage: player_other_programs_test.sh <directsound-player> pipewire|pulseaudio <output>
#        <analyse_recording> (the output, see output_env in player_session.sh)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/player_on_server.sh" "$0" "$@"
if [[ "$server" == pipewire ]]; then other_player=pw-play; else other_player=paplay; fi
# The other program's sound: half a second of a 500 Hz tone.
/usr/bin/python3 "$here/tone_wav.py" "$SERVER_DIR/other.wav" 500 8000 48000 24000 || exit 1
player_on_server_start sink --free-sink || exit 1
sleep 0.5
click 48 48  # Load Sound (slot one)
sleep 1.5    # past the second after which the player's output sleeps
"$other_player" "$SERVER_DIR/other.wav" || { echo "$other_player failed"; exit 1; }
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
close_and_end_recording "$SERVER_DIR/player.log" || exit 1
[[ "$moved" == yes ]] ||
  { echo "the player's stream stayed on sink $(player_sink), not the new default $second"; exit 1; }

segments=$("$analyse" "$SERVER_RECORDING" --segments)
echo "sound heard (start, length in seconds, dropout windows):"
echo "$segments"
# The other program's 0.5 s, the whole 3 s Play after it, and some of the second Play before
# the change of output: lost, the first Play would leave at most 1.5 s in all.
echo "$segments" | awk '
  { total += $2; if ($2 >= 2.9) whole = 1 }
  END {
    if (!whole || total < 3.7) { print "the Play after the other program was not heard in full (" total " s of sound in all)"; exit 1 }
  }'
