#!/usr/bin/env bash
# Installs what is missing and builds the player's Debian package from a release build of the
# program alone (no tests, no benchmarks) in build/package. Prints the package's path; install it
# with `sudo apt install ./build/package/directsound-player_*.deb`.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

bash scripts/setup.sh --test
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DSOUNDPLAYER_BUILD_TESTS=OFF \
  -DSOUNDPLAYER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/package -j "$(nproc)" --target package >/dev/null
ls build/package/directsound-player_*.deb
