#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it on your desktop.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

bash scripts/setup.sh
# The program alone, in a folder of its own: the tests' and benchmarks' packages are not needed.
cmake -S . -B build/player -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOUNDPLAYER_BUILD_TESTS=OFF \
  -DSOUNDPLAYER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/player -j "$(nproc)" --target directsound-player

player=build/player/bin/directsound-player
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No desktop found (neither DISPLAY nor WAYLAND_DISPLAY is set): the player needs one." >&2
  exit 1
fi
exec "$player"
