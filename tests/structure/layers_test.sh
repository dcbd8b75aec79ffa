#!/usr/bin/env bash
# The layers point one way: app -> ui -> bank -> device interface <- our sound layer, with app on
# top. Inside the sound layer each room (a folder of sound/) has one job, one namespace
# (sound::<room>), one target (sound_<room>), and a rule of the rooms it may use. Checked in the
# targets' link graph (cmake --graphviz of a scratch configure), in the sources' includes and in
# the namespaces they open. Usage: layers_test.sh <source dir> <cmake>
set -euo pipefail
src=$1
cmake=${2:-cmake}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

# The rooms and the rooms each may use ("device" is the device interface, sound/device.h).
declare -A uses=(
  [runtime_libraries]=''
  [output]='runtime_libraries'
  [decoding]='device runtime_libraries resampling'
  [resampling]='device decoding'
  [mixing]='device decoding resampling'
  [device_objects]='device mixing resampling decoding output'
)
# Narrower than the room where a rule names single headers: the decoded sound still holds its
# copies at other rates, and the device objects know an output only by its interface.
declare -A only_headers=(
  [decoding:resampling]='sound/resampling/(rate_copy|copy_readers)\.h'
  [device_objects:output]='sound/output/output_backend\.h'
)

"$cmake" -S "$src" -B "$scratch/build" --graphviz="$scratch/graph.dot" \
  -DSOUNDPLAYER_BUILD_TESTS=OFF -DSOUNDPLAYER_BUILD_BENCHMARKS=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
ours='directsound-player|playerapp|playerwindow|soundbank|sounddevice|sound_[a-z_]+'
actual=$(sed -n 's/.*\/\/ \(.*\) -> \(.*\)$/\1 -> \2/p' "$scratch/graph.dot" |
  grep -E "^($ours) -> ($ours)$" | sort -u)
target_of() { [[ "$1" == device ]] && echo sounddevice || echo "sound_$1"; }
expected=$(
  {
    printf '%s\n' 'directsound-player -> playerapp' 'playerapp -> playerwindow' \
      'playerapp -> sound_device_objects' 'playerapp -> sound_output' \
      'playerwindow -> soundbank' 'soundbank -> sounddevice'
    for room in "${!uses[@]}"; do
      for used in ${uses[$room]}; do echo "sound_$room -> $(target_of "$used")"; done
    done
  } | sort -u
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
rooms="sound/($(IFS='|'; echo "${!uses[*]}"))/"
forbid sound/sound_bank.h "Q|SDL|sndfile|$rooms|ui/" "the bank knows only the device interface"
forbid sound/sound_bank.cpp "Q|SDL|sndfile|$rooms|ui/" "the bank knows only the device interface"
forbid ui "SDL|sndfile|$rooms|app/" "the window knows only the bank"

for room in "${!uses[@]}"; do
  folder=sound/$room
  [[ -d "$src/$folder" ]] || { echo "no folder $folder"; fail=1; continue; }
  forbid "$folder" 'Q' "the sound layer knows nothing of the window's toolkit"
  # Includes of ours ("sound/...", "ui/...", "app/...", "tests/..."): its own, or its rule's.
  allowed="$folder/"
  for used in ${uses[$room]}; do
    if [[ "$used" == device ]]; then
      allowed+='|sound/device\.h'
    else
      allowed+="|${only_headers[$room:$used]:-sound/$used/}"
    fi
  done
  hits=$(grep -rnE '^#include "(sound|ui|app|tests)/' "$src/$folder" --include='*.h' --include='*.cpp' |
    grep -vE "#include \"($allowed)" || true)
  if [[ -n "$hits" ]]; then
    echo "$folder may include only $allowed:"
    echo "$hits"
    fail=1
  fi
  # Namespaces: every file opens its room's own; another room's only where the rule lets it use
  # that room (a forward declaration).
  for file in "$src/$folder"/*.h "$src/$folder"/*.cpp; do
    grep -qE "^namespace sound::$room( |::|$)" "$file" ||
      { echo "${file#"$src"/} does not open namespace sound::$room"; fail=1; }
    while read -r other; do
      [[ "$other" == "$room" || " ${uses[$room]} " == *" $other "* ]] ||
        { echo "${file#"$src"/} opens namespace sound::$other"; fail=1; }
    done < <(sed -nE 's/^namespace sound::([a-z_]+).*/\1/p' "$file" | sort -u)
  done
done
# Every folder of the sound layer is one of the rooms above.
for folder in "$src"/sound/*/; do
  folder=${folder%/}
  [[ -v "uses[${folder##*/}]" ]] || { echo "sound/${folder##*/} is no room of the layer"; fail=1; }
done
exit $fail
