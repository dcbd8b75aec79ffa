#!/usr/bin/env bash
# A private PipeWire server for tests, as a Debian 12 desktop runs it: pipewire, the WirePlumber
# session manager and pipewire-pulse (the PulseAudio protocol on top). Its only sink is a pipe
# tunnel: a node that writes what the graph renders into a FIFO, float32le stereo 48 kHz. With no
# sound card the graph is driven by PipeWire's dummy driver, a timer on the system clock, so the
# sink renders in real time as a card would, and a client's stream that runs dry is heard as the
# silence the graph mixed in its place. (A client recording the monitor would itself be one more
# stream the busy machine could starve, its gaps not the player's.) A reader started before the
# server copies every byte into a file; it enlarges the pipe to 1 MB, 2.7 s of sound, and says
# so if it ever came near to full. A silent stream keeps the graph running, so that the sink
# writes from its first cycle and the player's stream does not start it; it asks for no particular
# latency, so the graph's period is the one the player's stream asks for.
# WirePlumber wants a session bus: run the test inside pipewire_own_bus (see below).
# Source this file, then:
#   pipewire_own_bus "$0" "$@"  re-runs the calling script inside a private D-Bus session
#                               (dbus-run-session), unless it already is in one
#   pipewire_start <name> [--own-reader]
#                          starts the three servers; the sink writes into $PW_DIR/<name>.f32
#                          (analyse_recording reads that raw format); waits until they answer.
#                          With --own-reader no reader copies the sink's FIFO ($PW_FIFO): the
#                          caller reads it (the shell holds it open meanwhile)
#   pipewire_kill          kills the three at once (SIGKILL), as a crash would
#   pipewire_end_recording stops the reader; fails if the reader fell behind the sink
#   pipewire_stop          stops what pipewire_start started, by pid, and removes PW_DIR
# PW_DIR holds the runtime files, configuration, state, logs and recordings, private to this
# test: nothing is read from or written to $HOME's configuration.
# PULSE_SERVER points at the private pipewire-pulse socket.
# shellcheck disable=SC2034  # PW_FIFO, PW_FIFO_FD are set here for the scripts that source this file

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pipewire_own_bus() {
  [[ -n "${PIPEWIRE_TEST_BUS:-}" ]] && return 0
  PIPEWIRE_TEST_BUS=1 exec dbus-run-session -- bash "$@"
}

PW_DIR=$(mktemp -d)
chmod 700 "$PW_DIR"
export XDG_RUNTIME_DIR=$PW_DIR/runtime XDG_CONFIG_HOME=$PW_DIR/config XDG_STATE_HOME=$PW_DIR/state
export XDG_DATA_HOME=$PW_DIR/data XDG_CACHE_HOME=$PW_DIR/cache
export PULSE_SERVER=unix:$PW_DIR/runtime/pulse/native PULSE_COOKIE=$PW_DIR/cookie
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_RUNTIME_PATH
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" \
  "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME" \
  "$XDG_CACHE_HOME"
# The graph's servers lock their memory, where permitted: a page the kernel took back would stall
# them on the disk, and the sink would play the gap (see the note on priority below).
for server in pipewire pipewire-pulse; do
  echo 'context.properties = { mem.mlock-all = true }' \
    >"$XDG_CONFIG_HOME/pipewire/$server.conf.d/lock-memory.conf"
done
chmod 700 "$XDG_RUNTIME_DIR"
PW_PIDS=()
PW_READER_PID=""
PW_KEEPALIVE_PID=""
PW_RECORDING=""

pipewire_start() {
  local name=$1 own_reader=${2:-}
  local fifo=$PW_DIR/$name.fifo
  PW_FIFO=$fifo
  PW_RECORDING=$PW_DIR/$name.f32
  rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock" "$XDG_RUNTIME_DIR/pulse/native"
  mkfifo "$fifo" || return 1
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
      node.name = pipesink
      node.description = "Test pipe sink"
      stream.props = { priority.session = 3000 priority.driver = 3000 }
    }
  }
]
EOF
  if [[ "$own_reader" == --own-reader ]]; then
    exec {PW_FIFO_FD}<>"$fifo"  # so that the sink can open it before the caller does
  else
    /usr/bin/python3 "$E2E_DIR/fifo_recorder.py" "$fifo" "$PW_RECORDING" &
    PW_READER_PID=$!
  fi
  # Not daemonized: the servers stay this test's children, so that a test killed on its timeout
  # takes them with it.
  local log=$PW_DIR/pipewire-$name.log
  pipewire >>"$log" 2>&1 &
  PW_PIDS=($!)
  for _ in $(seq 100); do
    [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break
    sleep 0.05
  done
  wireplumber >>"$log" 2>&1 &
  PW_PIDS+=($!)
  pipewire-pulse >>"$log" 2>&1 &
  PW_PIDS+=($!)
  for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && pactl list short sinks 2>/dev/null | grep -q pipesink && break
    sleep 0.05
  done
  if ! pactl list short sinks 2>/dev/null | grep -q pipesink; then
    echo "the PipeWire servers did not come up with the pipe sink:" >&2
    cat "$log" >&2
    pipewire_kill
    return 1
  fi
  pactl set-default-sink pipesink
  # A desktop's sound servers run their threads at raised priority: the data threads real-time
  # (module-rt, through rtkit there), the others at nice -11. That nice level does not keep a
  # busy machine from stalling pipewire-pulse's main thread, which moves a PulseAudio client's
  # sound into the graph, and the sink would play the gap. As pulse_session.sh does for
  # PulseAudio, the servers' other threads are given real-time priority where that is permitted
  # (below the data threads'), so that the sink's output depends on the player alone.
  local pid task realtime=yes
  for pid in "${PW_PIDS[@]}"; do
    for task in "/proc/$pid/task/"*; do
      chrt -p "${task##*/}" 2>/dev/null | grep -q SCHED_FIFO && continue
      chrt -f -p 20 "${task##*/}" >/dev/null 2>&1 || realtime=no
    done
  done
  [[ "$realtime" == yes ]] ||
    echo "note: the test's PipeWire servers run without real-time priority (not permitted here)"
  pacat --playback --raw --format=float32le --rate=48000 --channels=2 \
    -d pipesink /dev/zero &
  PW_KEEPALIVE_PID=$!
  for _ in $(seq 100); do
    pactl list short sinks | grep pipesink | grep -q RUNNING && return 0
    sleep 0.05
  done
  echo "the sink did not start running" >&2
  return 1
}

pipewire_kill() {
  local pid i
  for pid in "${PW_PIDS[@]}"; do
    kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  PW_PIDS=()
  pw_stop_keepalive
  # With the sink gone the reader reads the end of the pipe and ends.
  pipewire_end_recording
}

pipewire_end_recording() {
  [[ -n "$PW_READER_PID" ]] || return 0
  # The server may still hold the pipe open: ask the reader to go.
  ((${#PW_PIDS[@]} > 0)) && kill "$PW_READER_PID" 2>/dev/null
  wait "$PW_READER_PID" 2>/dev/null
  PW_READER_PID=""
  if [[ -e "$PW_RECORDING.lost" ]]; then
    echo "the recorder fell behind the sink, the recording may miss sound: $(cat "$PW_RECORDING.lost")"
    return 1
  fi
}

pw_stop_keepalive() {
  [[ -n "$PW_KEEPALIVE_PID" ]] && kill "$PW_KEEPALIVE_PID" 2>/dev/null && wait "$PW_KEEPALIVE_PID" 2>/dev/null
  PW_KEEPALIVE_PID=""
}

pipewire_stop() {
  pw_stop_keepalive
  [[ -n "$PW_READER_PID" ]] && kill "$PW_READER_PID" 2>/dev/null && wait "$PW_READER_PID" 2>/dev/null
  PW_READER_PID=""
  local pid i
  # The PulseAudio front and the session manager first: they are the server's clients.
  for ((i = ${#PW_PIDS[@]} - 1; i >= 0; --i)); do
    pid=${PW_PIDS[i]}
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  PW_PIDS=()
  rm -rf "$PW_DIR"
}
