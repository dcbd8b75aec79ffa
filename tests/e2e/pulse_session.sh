#!/usr/bin/env bash
# A private PulseAudio server for tests. Its only sink is a pipe sink timed by the system clock: it
# renders float32le stereo 48 kHz in real time, as a sound card would, and what it renders is
# what the test hears. A reader started before the server copies every byte the sink writes into
# a file, so the file's first frame is the sink's first and a stream that runs dry is heard as the
# silence the sink played. (The sink drops what the pipe cannot take; the reader enlarges the
# pipe to 1 MB, 2.7 s of sound, and says so if it ever came near to full.) A silent stream keeps
# the sink running, so that a player's stream does not change the sink's state when it starts:
# SDL 2.26's hotplug thread answers a sink change by replacing its copy of the default sink's
# name, which SDL_GetDefaultAudioInfo reads on the player's thread without a lock, a race inside
# SDL that the thread sanitizer reports.
# Source this file, then:
#   pulse_start <name>      starts a server whose sink writes into $PULSE_DIR/<name>.f32
#                           (analyse_recording reads that raw format), waits until it answers
#   pulse_start <name> --null-sink
#                           the same with a null sink named <name> instead (float32le stereo
#                           48 kHz, without rewinds), whose monitor the caller records: the
#                           heard-latency benchmark's; its silent stream asks for 10 ms of it
#   pulse_kill              kills the server at once (SIGKILL), as a crash would
#   pulse_end_recording     stops the reader; fails if the reader fell behind the sink
#   pulse_stop              stops what pulse_start started, by pid, and removes PULSE_DIR
#   player_with_tone <player> <folder>
#                           copies the program into <folder> with a data/Tada.wav that is a
#                           steady 1 kHz tone at -6 dBFS (3 s, 44.1 kHz, loops seamlessly), so
#                           analyse_recording can find every dropout in what slot one plays
# PULSE_DIR holds the runtime files, logs and recordings, private to this test (also the client's
# cookie, so nothing is shared through $HOME).
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PULSE_DIR=$(mktemp -d)
chmod 700 "$PULSE_DIR"
export XDG_RUNTIME_DIR=$PULSE_DIR PULSE_RUNTIME_PATH=$PULSE_DIR/runtime PULSE_STATE_PATH=$PULSE_DIR/state
export PULSE_SERVER=unix:$PULSE_DIR/runtime/native PULSE_COOKIE=$PULSE_DIR/cookie
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
chmod 700 "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
PULSE_PID=""
PULSE_READER_PID=""
PULSE_KEEPALIVE_PID=""
PULSE_RECORDING=""

pulse_start() {
  local name=$1 kind=${2:-}
  local fifo=$PULSE_DIR/$name.fifo sink=pipesink keepalive_latency=()
  local sink_module="module-pipe-sink sink_name=pipesink file=$fifo format=float32le rate=48000 channels=2 use_system_clock_for_timing=yes"
  rm -f "$PULSE_RUNTIME_PATH/pid" "$PULSE_RUNTIME_PATH/native"
  if [[ "$kind" == --null-sink ]]; then
    # Without rewinds nothing the sink rendered is taken back, so its monitor gets each piece as
    # the sink takes it from its streams.
    sink=$name
    sink_module="module-null-sink sink_name=$name format=float32le rate=48000 channels=2 norewinds=1"
    # 40 ms in all, 10 ms of the sink: the sink's buffer stays that short while nothing else
    # plays, so that a new stream is taken at once.
    keepalive_latency=(--latency-msec=40)
  else
    PULSE_RECORDING=$PULSE_DIR/$name.f32
    mkfifo "$fifo" || return 1
    /usr/bin/python3 "$E2E_DIR/fifo_recorder.py" "$fifo" "$PULSE_RECORDING" &
    PULSE_READER_PID=$!
  fi
  # Not daemonized: the server stays this test's child, so that a test killed on its timeout
  # takes the server with it.
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target="file:$PULSE_DIR/pulse-$name.log" \
    -L "module-native-protocol-unix auth-anonymous=1 auth-cookie=$PULSE_COOKIE socket=$PULSE_DIR/runtime/native" \
    -L "$sink_module" \
    2>>"$PULSE_DIR/pulse-$name.log" &
  PULSE_PID=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    cat "$PULSE_DIR/pulse-$name.log" >&2
    # The reader still waits for a sink to open the pipe.
    [[ -n "$PULSE_READER_PID" ]] && kill "$PULSE_READER_PID" 2>/dev/null && wait "$PULSE_READER_PID" 2>/dev/null
    PULSE_READER_PID=""
    return 1
  fi
  pactl set-default-sink "$sink"
  # A desktop's sound server runs its threads at real-time priority (rtkit grants it); this one
  # cannot get it by itself, so a busy machine could stall it and the sink would play the gap.
  # Given it where that is permitted, the sink's output depends on the player alone.
  local task realtime=yes
  for task in "/proc/$PULSE_PID/task/"*; do
    chrt -f -p 20 "${task##*/}" >/dev/null 2>&1 || realtime=no
  done
  [[ "$realtime" == yes ]] ||
    echo "note: the test's PulseAudio server runs without real-time priority (not permitted here)"
  pacat --playback --raw --format=float32le --rate=48000 --channels=2 "${keepalive_latency[@]}" \
    -d "$sink" /dev/zero &
  PULSE_KEEPALIVE_PID=$!
  for _ in $(seq 100); do
    pactl list short sinks | grep -q RUNNING && return 0
    sleep 0.05
  done
  echo "the sink did not start running" >&2
  return 1
}

pulse_kill() {
  [[ -n "$PULSE_PID" ]] && kill -9 "$PULSE_PID" 2>/dev/null && wait "$PULSE_PID" 2>/dev/null
  PULSE_PID=""
  stop_keepalive
  # With the sink gone the reader reads the end of the pipe and ends.
  pulse_end_recording
}

pulse_end_recording() {
  [[ -n "$PULSE_READER_PID" ]] || return 0
  # The server may still hold the pipe open: ask the reader to go.
  [[ -n "$PULSE_PID" ]] && kill "$PULSE_READER_PID" 2>/dev/null
  wait "$PULSE_READER_PID" 2>/dev/null
  PULSE_READER_PID=""
  if [[ -e "$PULSE_RECORDING.lost" ]]; then
    echo "the recorder fell behind the sink, the recording may miss sound: $(cat "$PULSE_RECORDING.lost")"
    return 1
  fi
}

stop_keepalive() {
  [[ -n "$PULSE_KEEPALIVE_PID" ]] && kill "$PULSE_KEEPALIVE_PID" 2>/dev/null && wait "$PULSE_KEEPALIVE_PID" 2>/dev/null
  PULSE_KEEPALIVE_PID=""
}

pulse_stop() {
  stop_keepalive
  [[ -n "$PULSE_READER_PID" ]] && kill "$PULSE_READER_PID" 2>/dev/null && wait "$PULSE_READER_PID" 2>/dev/null
  if [[ -n "$PULSE_PID" ]]; then
    kill "$PULSE_PID" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$PULSE_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$PULSE_PID" 2>/dev/null
    wait "$PULSE_PID" 2>/dev/null
  fi
  rm -rf "$PULSE_DIR"
}

player_with_tone() {
  local player=$1 folder=$2
  mkdir -p "$folder/data"
  cp "$player" "$folder/" && cp "$(dirname "$player")/data/Chimes.wav" "$folder/data/" || return 1
  /usr/bin/python3 - "$folder/data/Tada.wav" <<'PY'
import array, math, sys, wave
frames = 3 * 44100  # 3000 whole cycles
samples = array.array("h")
for i in range(frames):
    s = round(16384 * math.sin(2 * math.pi * 1000 * i / 44100))
    samples.extend((s, s))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(samples.tobytes())
PY
}
