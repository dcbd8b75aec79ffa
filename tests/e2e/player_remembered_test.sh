#!/usr/bin/env bash
# The sound server remembers the player's volume for the player, not for a media role. On a private
# server the player plays through the output named, its stream's volume is set to 40 % as the
# desktop's sound settings would, and the player is closed and started again: its new stream plays
# at 40 %, and nothing of that reaches another program with the role "music" (the role the player
# once had, which would have shared the volume with every program of that role).
# - PulseAudio, with module-stream-restore (what a desktop's PulseAudio loads): a stream of that
#   role plays at 100 %. The server saves the volume as it handles the change, before it reads the
#   player's close, and restores it as the new stream is made, so nothing waits on a timer.
# - PipeWire: WirePlumber saves the volume a moment later, into its state file, which the test
#   reads before the player closes; it restores it once the new stream's node appears, which the
#   test waits for. The file then holds 40 % under the player's application id alone.
# Usage: player_remembered_test.sh <directsound-player> pipewire|pulseaudio <output>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/player_on_server.sh" "$0" "$@"
server_start remembered || { echo "could not start $SERVER_NAME"; exit 1; }
if [[ "$server" == pulseaudio ]]; then
  pactl load-module module-stream-restore >/dev/null || { echo "no module-stream-restore"; exit 1; }
fi
state=$SERVER_DIR/state/wireplumber/restore-stream
player_with_tone "$player" "$SERVER_DIR/app" || exit 1
xvfb_start "$SERVER_DIR" || exit 1
output_env "$output"

# The player's sink input, as pactl lists it (its index first), once it plays.
player_stream() {
  local stream
  for _ in $(seq 100); do
    stream=$(pactl list sink-inputs | awk -v RS='Sink Input #' '/application.name = "DirectSound Player"/')
    [[ -n "$stream" ]] && { echo "$stream"; return 0; }
    sleep 0.05
  done
  return 1
}
# The volume percentages of a sink input listed by pactl, e.g. "40% 40%".
volumes() { grep -m1 'Volume:' | grep -o '[0-9]*%' | tr '\n' ' ' | sed 's/ $//'; }

start_and_play() {
  start_player "$SERVER_DIR/player.$1.log" "${OUTPUT_ENV[@]}" "$SERVER_DIR/app/directsound-player" ||
    exit 1
  play_looping
  stream=$(player_stream) || { echo "the player's stream did not come ($1 start)"; exit 1; }
}

start_and_play first
pactl set-sink-input-volume "$(head -1 <<<"$stream")" 40% || exit 1
if [[ "$server" == pipewire ]]; then
  # 40 % in pactl's terms is 0.064 on PipeWire's linear scale.
  saved='Output/Audio:application.id:directsound-player:channelVolumes=0.06'
  for _ in $(seq 200); do
    grep -qF "$saved" "$state" 2>/dev/null && break
    sleep 0.05
  done
  grep -qF "$saved" "$state" ||
    { echo "WirePlumber did not save the volume for the player's id within 10 s:"; cat "$state"; exit 1; }
fi
close_and_expect_exit "$SERVER_DIR/player.first.log" || exit 1

start_and_play second
if [[ "$server" == pipewire ]]; then
  for _ in $(seq 200); do
    [[ "$(volumes <<<"$stream")" == "40% 40%" ]] && break
    sleep 0.05
    stream=$(player_stream)
  done
  echo "after a restart the player plays at $(volumes <<<"$stream")"
  [[ "$(volumes <<<"$stream")" == "40% 40%" ]] ||
    { echo "the player's volume was not restored for it:"; echo "$stream"; cat "$state"; exit 1; }
  others=$(grep 'Volumes=0.06' "$state" | grep -vF 'application.id:directsound-player:')
  [[ -z "$others" ]] || { echo "the player's volume was kept for others too:"; echo "$others"; exit 1; }
else
  pacat --playback --raw --format=float32le --rate=48000 --channels=2 \
    --property=media.role=music --client-name=other-music /dev/zero &
  other=$!
  for _ in $(seq 100); do
    other_stream=$(pactl list sink-inputs | awk -v RS='Sink Input #' '/application.name = "other-music"/')
    [[ -n "$other_stream" ]] && break
    sleep 0.05
  done
  kill "$other"
  player_volumes=$(volumes <<<"$stream") other_volumes=$(volumes <<<"$other_stream")
  echo "after a restart the player plays at $player_volumes, another program of the role \"music\" at $other_volumes"
  grep -qF 'module-stream-restore.id = "sink-input-by-application-id:directsound-player"' \
    <<<"$stream" || { echo "the player's stream is not remembered by its id:"; echo "$stream"; exit 1; }
  [[ "$player_volumes" == "40% 40%" ]] ||
    { echo "the player's volume was not restored for it:"; echo "$stream"; exit 1; }
  [[ "$other_volumes" == "100% 100%" ]] ||
    { echo "the player's volume went to another program:"; echo "$other_stream"; exit 1; }
fi
close_and_expect_exit "$SERVER_DIR/player.second.log" || exit 1
