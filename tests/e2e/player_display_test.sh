#!/usr/bin/env bash
# A display that cannot be reached (an X display with no server, a Wayland socket that is not
# there): the player says so in one line and ends with status 1, never an abort.
# Usage: player_display_test.sh <directsound-player>
set -u
player=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
display=:98765
while [[ -e /tmp/.X11-unix/X${display#:} ]]; do display=:$((${display#:} + 1)); done
fail=0
while IFS='|' read -r name settings; do
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" $settings \
    "$player" >"$work/out" 2>"$work/err"
  status=$?
  lines=$(wc -l <"$work/err")
  echo "$name: status $status, $(cat "$work/err")"
  if ((status != 1)) || ((lines != 1)) || ! grep -q '^DirectSound Player cannot open its window: ' "$work/err"; then
    echo "$name: expected one line and status 1"
    fail=1
  fi
done <<LIST
no X server|DISPLAY=$display
no Wayland compositor|WAYLAND_DISPLAY=wayland-bogus
LIST
exit $fail
