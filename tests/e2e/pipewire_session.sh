#!/usr/bin/env bash
# sound_server.sh's PipeWire session under the names the benchmarks' scripts (bench/) call.
# Source this file, then: pipewire_own_bus "$0" "$@", pipewire_start <name> [--own-reader] (which
# sets PW_FIFO), pw_stop_keepalive, pipewire_stop (see sound_server.sh).
# shellcheck disable=SC2034  # PW_FIFO is set here for the scripts that source this file
source "$(dirname "${BASH_SOURCE[0]}")/sound_server.sh" pipewire
pipewire_own_bus() { server_own_bus "$@"; }
pipewire_start() { server_start "$@" && PW_FIFO=$SERVER_FIFO; }
pw_stop_keepalive() { server_stop_keepalive; }
pipewire_stop() { server_stop; }
