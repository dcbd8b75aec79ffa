#!/usr/bin/env bash
# bench_heard_latency against a private PipeWire session (pipewire, wireplumber, pipewire-pulse),
# its only sink a pipe sink whose FIFO the benchmark reads itself. Arguments: the bench's.
# SDL_AUDIODRIVER and the HEARD_LATENCY_* variables pass through.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BIN=${BIN:-$HERE/../build/normal/bin}
if [[ -z "${PW_OWN_BUS:-}" ]]; then PW_OWN_BUS=1 exec dbus-run-session -- bash "$0" "$@"; fi
PW_DIR=$(mktemp -d /tmp/lat_pw_XXXXXX); chmod 700 "$PW_DIR"
export XDG_RUNTIME_DIR=$PW_DIR/runtime XDG_CONFIG_HOME=$PW_DIR/config XDG_STATE_HOME=$PW_DIR/state
export XDG_DATA_HOME=$PW_DIR/data XDG_CACHE_HOME=$PW_DIR/cache
export PULSE_SERVER=unix:$PW_DIR/runtime/pulse/native PULSE_COOKIE=$PW_DIR/cookie
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_RUNTIME_PATH
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" \
  "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
for server in pipewire pipewire-pulse; do
  echo 'context.properties = { mem.mlock-all = true }' >"$XDG_CONFIG_HOME/pipewire/$server.conf.d/lock-memory.conf"
done
FIFO=$PW_DIR/sink.fifo
mkfifo "$FIFO"
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/pipesink.conf" <<CONF
context.modules = [
  { name = libpipewire-module-pipe-tunnel
    args = {
      tunnel.mode = sink
      pipe.filename = "$FIFO"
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
CONF
# Holds the FIFO open for reading so that the sink can open it before the bench runs.
exec 3<>"$FIFO"
PIDS=()
LOG=$PW_DIR/servers.log
pipewire >>"$LOG" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break; sleep 0.05; done
wireplumber >>"$LOG" 2>&1 & PIDS+=($!)
pipewire-pulse >>"$LOG" 2>&1 & PIDS+=($!)
for _ in $(seq 200); do
  pactl list short sinks 2>/dev/null | grep -q pipesink && break; sleep 0.05
done
pactl info | grep -E "Server Name|Default Sink"
pactl set-default-sink pipesink
realtime=yes
for pid in "${PIDS[@]}"; do
  for task in "/proc/$pid/task/"*; do
    chrt -p "${task##*/}" 2>/dev/null | grep -q SCHED_FIFO && continue
    chrt -f -p 20 "${task##*/}" >/dev/null 2>&1 || realtime=no
  done
done
echo "servers' other threads real-time: $realtime"
# A silent stream asking for a long latency: keeps the graph running without lowering the quantum.
pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=1000 -d pipesink /dev/zero &
KEEP=$!
sleep 1
export HEARD_LATENCY_FIFO=$FIFO
export HEARD_LATENCY_QUANTUM_CMD="$HERE/pw_quantum.sh"

${BENCH:-$BIN/bench_heard_latency} "$@"
rc=$?
kill "$KEEP"; wait "$KEEP" 2>/dev/null
for ((i = ${#PIDS[@]} - 1; i >= 0; --i)); do
  kill "${PIDS[i]}"; for _ in $(seq 50); do kill -0 "${PIDS[i]}" 2>/dev/null || break; sleep 0.1; done
  kill -9 "${PIDS[i]}" 2>/dev/null; wait "${PIDS[i]}" 2>/dev/null
done
rm -rf "$PW_DIR"
exit $rc
