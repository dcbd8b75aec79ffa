#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it on your desktop.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

# Before anything is installed or built: without a desktop there is nothing to start it on.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No desktop found (neither DISPLAY nor WAYLAND_DISPLAY is set): the player needs one." >&2
  echo "Run this from a terminal on your desktop; scripts/test.sh needs none." >&2
  exit 1
fi
bash scripts/setup.sh
# The program alone, in a folder of its own: the tests' and benchmarks' packages are not needed.
cmake -S . -B build/player -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOUNDPLAYER_BUILD_TESTS=OFF \
  -DSOUNDPLAYER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/player -j "$(nproc)" --target directsound-player

exec build/player/bin/directsound-player
