#!/usr/bin/env bash
# Installs into a scratch folder and checks the layout: the program, its data beside it, the link
# on the PATH, the desktop entry, the metainfo and the icon.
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
test -s "$root/usr/share/metainfo/io.github.directsound_player.DirectSoundPlayer.metainfo.xml"
test -s "$root/usr/share/icons/hicolor/scalable/apps/directsound-player.svg"
echo "installed at ${home#$root}"
