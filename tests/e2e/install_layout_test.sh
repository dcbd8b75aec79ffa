#!/usr/bin/env bash
# Installs into a scratch folder and checks the layout: the program, its data beside it, the link
# on the PATH and the desktop entry.
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
home=$(dirname "$(readlink -f "$root/usr/bin/directsound-player")")
test -x "$home/directsound-player"
test -s "$home/data/Tada.wav"
test -s "$home/data/Chimes.wav"
test -s "$root/usr/share/applications/directsound-player.desktop"
echo "installed at ${home#$root}"
