#!/usr/bin/env bash
# scripts/run.sh without a desktop: it says so and ends with status 1 before it installs or builds
# anything (apt-get, sudo, dpkg-query and cmake are stand-ins here that note being called).
#   run_script_without_desktop_test.sh <source folder>
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get sudo dpkg-query dpkg cmake; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" bash "$top/scripts/run.sh" >"$work/out" 2>&1
status=$?
cat "$work/out"
((status == 1)) || { echo "exit status $status, expected 1"; exit 1; }
grep -q "^No desktop found" "$work/out" || { echo "it does not say a desktop is missing"; exit 1; }
[[ ! -e "$work/called" ]] || { echo "it went on first:"; cat "$work/called"; exit 1; }
echo "no desktop: said so, nothing installed or built"
