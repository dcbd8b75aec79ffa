#!/usr/bin/env bash
# A private PulseAudio server with a 48 kHz null sink, for tests. Source this file, then:
#   pulse_start        starts it (and a low-latency keep-alive stream), waits until it is ready
#   pulse_stop         stops what pulse_start started, by pid
# PULSE_DIR holds its runtime files and log.
PULSE_DIR=$(mktemp -d)
chmod 700 "$PULSE_DIR"
export XDG_RUNTIME_DIR=$PULSE_DIR PULSE_RUNTIME_PATH=$PULSE_DIR/runtime PULSE_STATE_PATH=$PULSE_DIR/state
export PULSE_SERVER=unix:$PULSE_DIR/runtime/native
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
chmod 700 "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
PULSE_PID=""
KEEPALIVE_PID=""

pulse_start() {
  pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target="file:$PULSE_DIR/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$PULSE_DIR/runtime/native" \
    -L "module-null-sink sink_name=nullsink rate=48000 channels=2" \
    -L "module-always-sink" 2>>"$PULSE_DIR/pulse.log" || return 1
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { cat "$PULSE_DIR/pulse.log" >&2; return 1; }
  PULSE_PID=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null)
  pactl set-default-sink nullsink
  # An idle null sink renders in blocks of seconds; a low-latency stream keeps it ticking.
  pacat --playback --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 -d nullsink /dev/zero &
  KEEPALIVE_PID=$!
  for _ in $(seq 100); do
    latency=$(pactl list sinks | awk '/Latency:/ {print $2; exit}')
    [[ -n "$latency" && "$latency" -lt 50000 ]] && return 0
    sleep 0.1
  done
  echo "the null sink's latency stayed at ${latency:-?} usec" >&2
  return 1
}

pulse_stop() {
  [[ -n "$KEEPALIVE_PID" ]] && kill "$KEEPALIVE_PID" 2>/dev/null && wait "$KEEPALIVE_PID" 2>/dev/null
  [[ -n "$PULSE_PID" ]] && kill "$PULSE_PID" 2>/dev/null
  for _ in $(seq 50); do
    [[ -n "$PULSE_PID" ]] && kill -0 "$PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -rf "$PULSE_DIR"
}
