#!/usr/bin/env bash
# Builds the Debian package from the build tree (cpack into a scratch folder), checks what it
# declares and holds, unpacks it and plays from the unpacked files: the program started there,
# directly and through the link in bin/, under Xvfb with SDL's disk driver, loads slot one's
# sound from data/ beside itself and plays it. The window closes with status 0.
# Usage: package_deb_test.sh <build dir> [<cpack>]
set -u
build=$1 cpack=${2:-cpack}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x11_session.sh"
x11_scratch
fail() { echo "$*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/directsound-player_*.deb)
((${#debs[@]} == 1)) && [[ -f "${debs[0]}" ]] || fail "expected one package, cpack made: ${debs[*]}"
deb=${debs[0]}
echo "built ${deb##*/}"

# Every library the program needs, those it opens at run time included.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libsdl2-2.0-0 libsndfile1 libqt6widgets6 libsoxr0 libwayland-client0; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends does not name $package"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in libpipewire-0.3-0 libpulse0 qt6-wayland libqt6svg6; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$recommends" || fail "Recommends does not name $package"
done
[[ "$(dpkg-deb -f "$deb" Package)" == directsound-player ]] || fail "wrong package name"
[[ "$(dpkg-deb -f "$deb" Section)" == sound ]] || fail "wrong section"

listing=$(dpkg-deb -c "$deb")
for path in \
  './usr/bin/directsound-player -> ' \
  './usr/lib/([^/]+/)?directsound-player/directsound-player$' \
  './usr/lib/([^/]+/)?directsound-player/data/Tada.wav$' \
  './usr/lib/([^/]+/)?directsound-player/data/Chimes.wav$' \
  './usr/share/applications/directsound-player.desktop$' \
  './usr/share/metainfo/io.github.directsound_player.DirectSoundPlayer.metainfo.xml$' \
  './usr/share/icons/hicolor/scalable/apps/directsound-player.svg$' \
  './usr/share/man/man1/directsound-player.1.gz$' \
  './usr/share/doc/directsound-player/copyright$' \
  './usr/share/doc/directsound-player/changelog.gz$'; do
  grep -Eq " $path" <<<"$listing" || { echo "$listing"; fail "the package lacks $path"; }
done

# Debian's own checker finds no error and no warning (where it is installed).
if command -v lintian >/dev/null; then
  lintian --pedantic "$deb" >"$work/lintian.log" 2>&1
  if grep -E '^[EW]: ' "$work/lintian.log"; then
    fail "lintian reports errors or warnings"
  fi
  echo "lintian: no error, no warning ($(grep -c '^[IP]: ' "$work/lintian.log") notes)"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
# The program answers --help and --version on standard output, without a desktop, as command-line
# programs do.
program=$(find "$root/usr/lib" -name directsound-player -type f)
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version) ||
  fail "--version failed"
[[ "$version" == "directsound-player $(dpkg-deb -f "$deb" Version)" ]] ||
  fail "--version printed \"$version\""
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -q "^Usage: directsound-player" ||
  fail "--help printed no usage"
zcat "$root/usr/share/man/man1/directsound-player.1.gz" | grep -q "^.SH DESCRIPTION" ||
  fail "the manual page has no description"
# The unpacked metadata hangs together: the metainfo names the desktop entry, the entry's icon
# is there, and the newest release is the package's version.
appstreamcli validate-tree --no-net "$root" >"$work/validate.log" 2>&1 ||
  { cat "$work/validate.log"; fail "appstreamcli validate-tree failed"; }
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/directsound-player.desktop")
[[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no icon for Icon=$icon"
release=$(grep -o -m 1 '<release version="[^"]*"' "$root/usr/share/metainfo/io.github.directsound_player.DirectSoundPlayer.metainfo.xml" |
  cut -d'"' -f2)
[[ "$release" == "$(dpkg-deb -f "$deb" Version)" ]] ||
  fail "the metainfo's newest release $release is not the package's version"

link=$root/usr/bin/directsound-player
home=$(dirname "$(readlink -f "$link")")
echo "program at ${home#$root}"
xvfb_start "$work" || exit 1

# Starts the program, loads and plays slot one, and waits for sound in what the disk driver
# wrote; then closes the window. Silence is zero bytes, so any non-zero byte is sound.
plays() {
  local program=$1 out=$work/$2.raw
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$out "$program" >"$work/$2.log" 2>&1 &
  app=$!
  local window
  window=$(find_window)
  [[ -n "$window" ]] || { cat "$work/$2.log"; fail "$2: no window"; }
  sleep 0.5
  xdotool mousemove --window "$window" 48 48 click 1    # Load Sound (slot one)
  sleep 0.3
  xdotool mousemove --window "$window" 48 128 click 1   # Play Sound
  local sound=0
  for _ in $(seq 200); do
    sound=$(tr -d '\000' <"$out" 2>/dev/null | wc -c)
    ((sound > 0)) && break
    sleep 0.05
  done
  for w in $(xdotool search --onlyvisible --name '^DirectSound Player$' 2>/dev/null); do
    [[ "$w" == "$window" ]] || { cat "$work/$2.log"; fail "$2: the program reported an error"; }
  done
  ((sound > 0)) || { cat "$work/$2.log"; fail "$2: no sound came out"; }
  close_window "$window"
  wait_exit "$app" 10
  app=""
  ((EXIT_STATUS == 0)) || { cat "$work/$2.log"; fail "$2: exit status $EXIT_STATUS"; }
  echo "$2: played ($sound non-zero bytes), exit status 0"
}
plays "$home/directsound-player" program
plays "$link" link
