#!/usr/bin/env bash
# A private sound server for tests, of the kind a Debian 12 desktop runs. Source this file with
# the server to start:
#   source sound_server.sh pipewire    pipewire, the WirePlumber session manager and
#                                      pipewire-pulse (the PulseAudio protocol on top)
#   source sound_server.sh pulseaudio  a PulseAudio server
# Its only sink is a pipe sink timed by the system clock (on PipeWire a pipe tunnel, a node that
# writes what the graph renders, the graph driven by PipeWire's dummy driver, a timer, since there
# is no sound card): it renders float32le stereo 48 kHz in real time, as a sound card would, and
# what it renders is what the test hears. A reader started before the server copies every byte
# the sink writes into a file, so the file's first frame is the sink's first and a stream that
# runs dry is heard as the silence the sink played. (A client recording a monitor would itself be
# one more stream the busy machine could starve, its gaps not the player's. The sink drops what
# the pipe cannot take; the reader enlarges the pipe to 1 MB, 2.7 s of sound, and says so if it
# ever came near to full.) A silent stream keeps the sink running, so that it writes from its
# first cycle and a player's stream does not change its state when it starts: SDL 2.26's hotplug
# thread answers a sink change by replacing its copy of the default sink's name, which
# SDL_GetDefaultAudioInfo reads on the player's thread without a lock, a race inside SDL that the
# thread sanitizer reports. That stream asks for no particular latency, so that PipeWire's graph
# runs at the period the player's stream asks for.
# Then:
#   server_own_bus "$0" "$@"  re-runs the calling script inside a private D-Bus session
#                             (dbus-run-session), unless it already is in one: WirePlumber wants
#                             a session bus. Nothing for PulseAudio
#   server_start <name> [--own-reader | --null-sink]
#                          starts the server; the sink writes into $SERVER_DIR/<name>.f32
#                          (SERVER_RECORDING; analyse_recording reads that raw format); waits
#                          until it answers and its sink runs. With --own-reader no reader copies
#                          the sink's FIFO ($SERVER_FIFO): the caller reads it (the shell holds it
#                          open meanwhile). With --null-sink (PulseAudio) a null sink named <name>
#                          instead (float32le stereo 48 kHz, without rewinds), whose monitor the
#                          caller records: the heard-latency benchmark's; its silent stream asks
#                          for 10 ms of it
#   server_stop_keepalive  stops the silent stream: the sink is then free to stop
#   server_kill            kills the server at once (SIGKILL), as a crash would
#   server_end_recording   stops the reader; fails if the reader fell behind the sink
#   server_stop            stops what server_start started, by pid, and removes SERVER_DIR
# SERVER_NAME names the server in messages (PipeWire, PulseAudio); SERVER_PIDS holds its
# processes' pids while it runs. SERVER_DIR holds the runtime files, configuration, state, logs and
# recordings, private to this test (the client's cookie too): nothing is read from or written to
# $HOME's configuration. PULSE_SERVER points at the private PulseAudio socket (pipewire-pulse's).
# shellcheck disable=SC2034  # SERVER_FIFO, SERVER_FIFO_FD are set here for the scripts that source this file
SERVER=$1
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -n "${SOUND_SERVER_DIR:-}" ]]; then
  # Made before server_own_bus ran the script again: the session bus has it as its runtime folder.
  SERVER_DIR=$SOUND_SERVER_DIR
  unset SOUND_SERVER_DIR
else
  SERVER_DIR=$(mktemp -d)
fi
chmod 700 "$SERVER_DIR"
case "$SERVER" in
  pipewire)
    SERVER_NAME=PipeWire
    export XDG_RUNTIME_DIR=$SERVER_DIR/runtime XDG_CONFIG_HOME=$SERVER_DIR/config
    export XDG_STATE_HOME=$SERVER_DIR/state XDG_DATA_HOME=$SERVER_DIR/data XDG_CACHE_HOME=$SERVER_DIR/cache
    export PULSE_SERVER=unix:$SERVER_DIR/runtime/pulse/native PULSE_COOKIE=$SERVER_DIR/cookie
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_RUNTIME_PATH
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" \
      "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME" \
      "$XDG_CACHE_HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    # The graph's servers lock their memory, where permitted: a page the kernel took back would
    # stall them on the disk, and the sink would play the gap (see the note on priority below).
    for _conf in pipewire pipewire-pulse; do
      echo 'context.properties = { mem.mlock-all = true }' \
        >"$XDG_CONFIG_HOME/pipewire/$_conf.conf.d/lock-memory.conf"
    done
    ;;
  pulseaudio)
    SERVER_NAME=PulseAudio
    export XDG_RUNTIME_DIR=$SERVER_DIR PULSE_RUNTIME_PATH=$SERVER_DIR/runtime
    export PULSE_STATE_PATH=$SERVER_DIR/state
    export PULSE_SERVER=unix:$SERVER_DIR/runtime/native PULSE_COOKIE=$SERVER_DIR/cookie
    mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
    chmod 700 "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
    ;;
  *)
    echo "sound_server.sh: no such sound server \"$SERVER\" (pipewire or pulseaudio)" >&2
    rm -rf "$SERVER_DIR"
    return 2
    ;;
esac
SERVER_PIDS=()
SERVER_RECORDING=""
SERVER_READER_PID=""
SERVER_KEEPALIVE_PID=""

server_own_bus() {
  [[ "$SERVER" == pipewire && -z "${PIPEWIRE_TEST_BUS:-}" ]] || return 0
  SOUND_SERVER_DIR=$SERVER_DIR PIPEWIRE_TEST_BUS=1 exec dbus-run-session -- bash "$@"
}

server_start() {
  local name=$1 kind=${2:-}
  local fifo=$SERVER_DIR/$name.fifo sink=pipesink log=$SERVER_DIR/$SERVER-$name.log
  SERVER_FIFO=$fifo
  SERVER_RECORDING=""
  if [[ "$kind" == --null-sink ]]; then
    [[ "$SERVER" == pulseaudio ]] || { echo "--null-sink is for PulseAudio" >&2; return 1; }
    sink=$name
  else
    mkfifo "$fifo" || return 1
    if [[ "$kind" == --own-reader ]]; then
      exec {SERVER_FIFO_FD}<>"$fifo"  # so that the sink can open it before the caller does
    else
      SERVER_RECORDING=$SERVER_DIR/$name.f32
      /usr/bin/python3 "$E2E_DIR/fifo_recorder.py" "$fifo" "$SERVER_RECORDING" &
      SERVER_READER_PID=$!
    fi
  fi
  # Not daemonized: the servers stay this test's children, so that a test killed on its timeout
  # takes them with it.
  if ! "start_$SERVER" "$sink" "$fifo" "$log" "$kind"; then
    cat "$log" >&2
    # The reader may still wait for a sink to open the pipe.
    [[ -n "$SERVER_READER_PID" ]] && kill "$SERVER_READER_PID" 2>/dev/null
    server_kill
    return 1
  fi
  pactl set-default-sink "$sink"
  # A desktop's sound servers run their threads at raised priority: the data threads real-time
  # (through rtkit), PipeWire's others at nice -11. These cannot get it by themselves, and that
  # nice level does not keep a busy machine from stalling pipewire-pulse's main thread, which
  # moves a PulseAudio client's sound into the graph: the sink would play the gap. Every thread
  # below real-time priority 20 is given it where that is permitted (PipeWire's data threads run
  # above), so that the sink's output depends on the player alone.
  raise_to_realtime "${SERVER_PIDS[@]}" ||
    echo "note: the test's $SERVER_NAME server runs without real-time priority (not permitted here)"
  local keepalive_latency=()
  # 40 ms in all, 10 ms of the null sink: its buffer stays that short while nothing else plays,
  # so that a new stream is taken at once.
  [[ "$kind" == --null-sink ]] && keepalive_latency=(--latency-msec=40)
  pacat --playback --raw --format=float32le --rate=48000 --channels=2 "${keepalive_latency[@]}" \
    -d "$sink" /dev/zero &
  SERVER_KEEPALIVE_PID=$!
  for _ in $(seq 100); do
    pactl list short sinks | grep -w "$sink" | grep -q RUNNING && return 0
    sleep 0.05
  done
  echo "the sink did not start running" >&2
  return 1
}

# start_<server> <sink> <fifo> <log> [--null-sink]: starts the server with <sink>, which writes
# into <fifo> unless it is a null sink, the server's output in <log>; fails unless it answers.
start_pipewire() {
  local sink=$1 fifo=$2 log=$3
  rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock" "$XDG_RUNTIME_DIR/pulse/native"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/pipesink.conf" <<EOF
context.modules = [
  { name = libpipewire-module-pipe-tunnel
    args = {
      tunnel.mode = sink
      pipe.filename = "$fifo"
      audio.format = F32LE
      audio.rate = 48000
      audio.channels = 2
      audio.position = [ FL FR ]
      node.name = $sink
      node.description = "Test pipe sink"
      stream.props = { priority.session = 3000 priority.driver = 3000 }
    }
  }
]
EOF
  pipewire >>"$log" 2>&1 &
  SERVER_PIDS=($!)
  for _ in $(seq 100); do
    [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break
    sleep 0.05
  done
  # The session manager and the PulseAudio front after the server: they are its clients.
  wireplumber >>"$log" 2>&1 &
  SERVER_PIDS+=($!)
  pipewire-pulse >>"$log" 2>&1 &
  SERVER_PIDS+=($!)
  for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && pactl list short sinks 2>/dev/null | grep -qw "$sink" && return 0
    sleep 0.05
  done
  echo "the PipeWire servers did not come up with the pipe sink:" >&2
  return 1
}

start_pulseaudio() {
  local sink=$1 fifo=$2 log=$3 kind=${4:-}
  local sink_module="module-pipe-sink sink_name=$sink file=$fifo format=float32le rate=48000 channels=2 use_system_clock_for_timing=yes"
  # Without rewinds nothing a null sink rendered is taken back, so its monitor gets each piece
  # as the sink takes it from its streams.
  [[ "$kind" == --null-sink ]] &&
    sink_module="module-null-sink sink_name=$sink format=float32le rate=48000 channels=2 norewinds=1"
  rm -f "$PULSE_RUNTIME_PATH/pid" "$PULSE_RUNTIME_PATH/native"
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target="file:$log" \
    -L "module-native-protocol-unix auth-anonymous=1 auth-cookie=$PULSE_COOKIE socket=$PULSE_RUNTIME_PATH/native" \
    -L "$sink_module" \
    2>>"$log" &
  SERVER_PIDS=($!)
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "${SERVER_PIDS[0]}" 2>/dev/null || break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1
}

# raise_to_realtime <pid>...: each thread of those processes below real-time priority 20 gets
# SCHED_FIFO 20; fails if any could not.
raise_to_realtime() {
  local pid task priority granted=0
  for pid in "$@"; do
    for task in "/proc/$pid/task/"*; do
      # Field 40 of stat: the real-time priority, 0 for a thread that has none.
      priority=$(awk '{ sub(/^.*\) /, ""); print $38 }' "$task/stat" 2>/dev/null) || priority=0
      ((${priority:-0} >= 20)) && continue
      chrt -f -p 20 "${task##*/}" >/dev/null 2>&1 || granted=1
    done
  done
  return $granted
}

server_stop_keepalive() {
  [[ -n "$SERVER_KEEPALIVE_PID" ]] && kill "$SERVER_KEEPALIVE_PID" 2>/dev/null &&
    wait "$SERVER_KEEPALIVE_PID" 2>/dev/null
  SERVER_KEEPALIVE_PID=""
}

server_kill() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do
    kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  SERVER_PIDS=()
  server_stop_keepalive
  # With the sink gone the reader reads the end of the pipe and ends.
  server_end_recording
}

server_end_recording() {
  [[ -n "$SERVER_READER_PID" ]] || return 0
  # The server may still hold the pipe open: ask the reader to go.
  ((${#SERVER_PIDS[@]} > 0)) && kill "$SERVER_READER_PID" 2>/dev/null
  wait "$SERVER_READER_PID" 2>/dev/null
  SERVER_READER_PID=""
  if [[ -e "$SERVER_RECORDING.lost" ]]; then
    echo "the recorder fell behind the sink, the recording may miss sound: $(cat "$SERVER_RECORDING.lost")"
    return 1
  fi
}

server_stop() {
  server_stop_keepalive
  [[ -n "$SERVER_READER_PID" ]] && kill "$SERVER_READER_PID" 2>/dev/null && wait "$SERVER_READER_PID" 2>/dev/null
  SERVER_READER_PID=""
  local pid i
  # The clients among the servers first.
  for ((i = ${#SERVER_PIDS[@]} - 1; i >= 0; --i)); do
    pid=${SERVER_PIDS[i]}
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  SERVER_PIDS=()
  rm -rf "$SERVER_DIR"
}
