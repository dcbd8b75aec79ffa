#!/usr/bin/env bash
# An assistive tool on the player's accessibility bus, for the whole test (source this file):
#   atspi_own_session "$0" "$@"  re-runs the calling script inside a private D-Bus session, unless
#                               it already is in one, with a runtime folder of its own: the
#                               accessibility bus, started on demand by that session, puts its
#                               socket there, else in a folder of the user's (~/.cache/at-spi)
#                               that every other session shares, where a test running beside it
#                               replaces or removes it. Exits with the script's status
#   atspi <command> [names...]  the commands of atspi_player.py (wait, press, enabled), answered
#                               by one tool process started at the first call: one registration
#                               with the bus for the test, not one a question. enabled prints the
#                               state; every command fails, saying why, when it could not be done.
here_atspi=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
atspi_own_session() {
  [[ -n "${PLAYER_TEST_BUS:-}" ]] && return 0
  local runtime status
  runtime=$(mktemp -d) || exit 1
  XDG_RUNTIME_DIR=$runtime PLAYER_TEST_BUS=1 dbus-run-session -- bash "$@"
  status=$?
  rm -rf "$runtime"
  exit "$status"
}
ATSPI_PID=
atspi() {
  if [[ -z "$ATSPI_PID" ]]; then
    coproc ATSPI { exec /usr/bin/python3 "$here_atspi/atspi_player.py" serve; }
    # shellcheck disable=SC2034  # ATSPI_PID is set by coproc
    ATSPI_PID=$ATSPI_PID
  fi
  local answer command=$1 IFS=$'\t'
  printf '%s\n' "$*" >&"${ATSPI[1]}" || { echo "the accessibility tool has ended" >&2; return 1; }
  IFS= read -r answer <&"${ATSPI[0]}" || { echo "the accessibility tool has ended" >&2; return 1; }
  case "$answer" in
    error:*) echo "${answer#error: }" >&2; return 1 ;;
    ok) return 0 ;;
    *) [[ "$command" == enabled ]] && echo "$answer" ;;
  esac
}
