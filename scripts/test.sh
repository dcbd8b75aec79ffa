#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh                 the normal configuration
#   scripts/test.sh asan tsan       the named presets (normal, asan, tsan), one after another
#   scripts/test.sh --all           all three
# In CI (CI=true) warnings are errors.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

bash scripts/setup.sh --test

presets=("$@")
if ((${#presets[@]} == 0)); then presets=(normal); fi
if [[ "${presets[0]}" == "--all" ]]; then presets=(normal asan tsan); fi

werror=OFF
if [[ "${CI:-}" == "true" ]]; then werror=ON; fi
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "=== $preset: configure, build, test ==="
  cmake --preset "$preset" -DSOUNDPLAYER_WERROR="$werror" >/dev/null
  if [[ "$preset" == "${presets[0]}" ]]; then
    echo "=== the sources' formatting and the shell scripts ==="
    cmake --build --preset "$preset" --target format-check
    find . -name '*.sh' -not -path './build/*' -print0 | xargs -0 shellcheck -x -S warning .ci/run
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done
