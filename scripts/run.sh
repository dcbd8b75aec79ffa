#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it on your desktop.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

bash scripts/setup.sh
cmake --preset normal >/dev/null
cmake --build --preset normal -j "$(nproc)" --target directsound-player

player=build/normal/bin/directsound-player
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No desktop found (neither DISPLAY nor WAYLAND_DISPLAY is set): the player needs one." >&2
  exit 1
fi
exec "$player"
