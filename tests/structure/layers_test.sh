#!/usr/bin/env bash
# The layers point one way: app -> ui -> bank -> device interface <- mixer, with app on top.
# Checked twice: in the targets' link graph (cmake --graphviz of a scratch configure) and in the
# sources' includes. Usage: layers_test.sh <source dir> <cmake>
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
forbid sound/sound_bank.h 'Q|SDL|sndfile|sound/mixer|ui/' "the bank knows only the device interface"
forbid sound/sound_bank.cpp 'Q|SDL|sndfile|sound/mixer|ui/' "the bank knows only the device interface"
forbid sound/mixer 'Q|sound/sound_bank|sound/sound_errors|ui/|app/' \
  "the mixer knows only the device interface"
forbid ui 'SDL|sndfile|sound/mixer|app/' "the window knows only the bank"
exit $fail
