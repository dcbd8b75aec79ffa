#!/usr/bin/env bash
# The layers point one way: app -> ui -> bank -> device interface <- our sound layer, with app on
# top. Checked twice: in the targets' link graph (cmake --graphviz of a scratch configure) and in
# the sources' includes. Inside the sound layer each folder has a job, and includes of ours only
# what its rule below allows. Usage: layers_test.sh <source dir> <cmake>
set -euo pipefail
src=$1
cmake=${2:-cmake}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

"$cmake" -S "$src" -B "$scratch/build" --graphviz="$scratch/graph.dot" \
  -DSOUNDPLAYER_BUILD_TESTS=OFF -DSOUNDPLAYER_BUILD_BENCHMARKS=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
ours='directsound-player|playerapp|playerwindow|soundbank|sounddevice|soundmixer'
actual=$(sed -n 's/.*\/\/ \(.*\) -> \(.*\)$/\1 -> \2/p' "$scratch/graph.dot" |
  grep -E "^($ours) -> ($ours)$" | sort -u)
expected=$(sort <<'LIST'
directsound-player -> playerapp
playerapp -> playerwindow
playerapp -> soundmixer
playerwindow -> soundbank
soundbank -> sounddevice
soundmixer -> sounddevice
LIST
)
if [[ "$actual" != "$expected" ]]; then
  echo "link graph differs from the layers:"
  diff <(echo "$expected") <(echo "$actual") || true
  fail=1
fi

# forbid <folder> <pattern> <why>: no source in the folder includes a header matching pattern.
forbid() {
  local hits
  hits=$(grep -rnE "^#include [<\"]($2)" "$src/$1" --include='*.h' --include='*.cpp' || true)
  if [[ -n "$hits" ]]; then
    echo "$3:"
    echo "$hits"
    fail=1
  fi
}
forbid sound/device.h 'Q|SDL|sndfile|sound/' "the device interface depends on nothing of ours"
rooms='sound/(device_objects|mixing|resampling|decoding|output|runtime_libraries)/'
forbid sound/sound_bank.h "Q|SDL|sndfile|$rooms|ui/" "the bank knows only the device interface"
forbid sound/sound_bank.cpp "Q|SDL|sndfile|$rooms|ui/" "the bank knows only the device interface"
forbid ui "SDL|sndfile|$rooms|app/" "the window knows only the bank"

# room <folder> <allowed> <why>: the folder exists, and every include of ours in it ("sound/...",
# "ui/...", "app/...", "tests/...") is one of its own or matches allowed; no Qt anywhere in it.
room() {
  local folder=$1 allowed=$2 why=$3 hits
  [[ -d "$src/$folder" ]] || { echo "no folder $folder"; fail=1; return; }
  forbid "$folder" 'Q' "the sound layer knows nothing of the window's toolkit"
  hits=$(grep -rnE '^#include "(sound|ui|app|tests)/' "$src/$folder" --include='*.h' --include='*.cpp' |
    grep -vE "#include \"($folder/|$allowed)" || true)
  if [[ -n "$hits" ]]; then
    echo "$folder: $why:"
    echo "$hits"
    fail=1
  fi
}
room sound/runtime_libraries 'NONE' "opens libraries and knows nothing else"
room sound/output 'sound/runtime_libraries/' "takes sound out of the process; knows no sound"
room sound/decoding 'sound/device\.h|sound/runtime_libraries/|sound/resampling/rate_copy\.h' \
  "turns files into samples (a decoded sound holds its copies at other rates)"
room sound/resampling 'sound/device\.h|sound/decoding/' "changes the rate of decoded sounds"
room sound/mixing 'sound/device\.h|sound/decoding/|sound/resampling/' \
  "mixes voices of decoded sounds, resampled"
room sound/device_objects 'sound/device\.h|sound/mixing/|sound/resampling/|sound/decoding/|sound/output/' \
  "implements the device interface over the other rooms"
# Every folder of the sound layer is one of the rooms above.
for folder in "$src"/sound/*/; do
  folder=${folder%/}
  [[ "sound/${folder##*/}/" =~ ^$rooms$ ]] || { echo "sound/${folder##*/} is no room of the layer"; fail=1; }
done
exit $fail
