#!/usr/bin/env bash
# analyse_recording on made-up recordings of the raw format the pipe sink writes: a clean tone
# passes; a gap of digital silence (10 ms, 1 ms, or 0.5 ms across a window boundary), a short
# drop in level, a late onset or a gap after the onset fails it, and --segments counts the
# dropouts of each stretch. A detector that cannot fail would pass every playback test.
# Usage: analyse_recording_test.sh <analyse_recording>
set -u
analyse=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make <file> <lead silence s> <tone s> [<gap at s> <gap ms> <gain in the gap>]...
make() {
  /usr/bin/python3 - "$@" <<'PY'
import array, math, sys
path, lead, tone = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rate = 48000
start, end = round(lead * rate), round((lead + tone) * rate)
gains = [1.0] * (end + rate // 5)
rest = [float(x) for x in sys.argv[4:]]
for at, ms, gain in zip(rest[0::3], rest[1::3], rest[2::3]):
    for i in range(round(at * rate), round((at + ms / 1000) * rate)):
        gains[i] = gain
samples = array.array("f")
for i, g in enumerate(gains):
    s = 0.5 * g * math.sin(2 * math.pi * 1000 * i / rate) if start <= i < end else 0.0
    samples.extend((s, s))
with open(path, "wb") as f:
    samples.tofile(f)
PY
}

failures=0
# name | make arguments | analyse arguments | expected exit | dropouts expected in the output
while IFS='|' read -r name build args want dropouts; do
  file=$work/$name.f32
  # shellcheck disable=SC2086
  make "$file" $build
  # shellcheck disable=SC2086
  out=$("$analyse" "$file" $args)
  got=$?
  verdict=ok
  ((got == want)) || verdict="exit $got, expected $want"
  if [[ "$dropouts" == yes ]] && ! grep -Eq ' [1-9][0-9]* dropout windows' <<<"$out"; then
    verdict="no dropout reported"
  fi
  echo "$name: $out -> $verdict"
  [[ "$verdict" == ok ]] || failures=$((failures + 1))
done <<'CASES'
clean|0.3 3|3|0|no
gap_10ms|0.3 3 1.5 10 0|3|1|yes
gap_1ms|0.3 3 1.5003 1 0|3|1|yes
gap_0.5ms_across_windows|0.3 3 1.49975 0.5 0|3|1|yes
level_drop_3ms|0.3 3 1.5 3 0.3|3|1|yes
wrong_length|0.3 2|3|1|no
onset_in_time|0.5 2|1.5 --onset-within 1.0|0|no
onset_late|1.5 2|1.5 --onset-within 1.0|1|no
gap_after_onset|0.5 2 1.7 10 0|1.5 --onset-within 1.0|1|yes
CASES

# Two stretches (0.2-0.8 s and 1.3-2.2 s), a gap in the second: --segments reports it there only.
make "$work/two.f32" 0.2 2 0.8 500 0 1.5 10 0
segments=$("$analyse" "$work/two.f32" --segments)
echo "segments: $(tr '\n' ';' <<<"$segments")"
awk 'NR == 1 && $3 != 0 { bad = 1 } NR == 2 && $3 == 0 { bad = 1 } END { exit bad || NR != 2 }' \
  <<<"$segments" || { echo "segments: expected two stretches, dropouts only in the second"; failures=$((failures + 1)); }

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
