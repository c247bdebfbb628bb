#!/usr/bin/env bash
# Runs one GUI test program on a virtual X display of its own.
#   scripts/own-display.sh <test program> [args...]
# Under parallel ctest the tests must not share a display: QTest moves the
# real pointer, and a window one test maps over another's takes that one's
# hover, enter and leave events. Listing the tests needs no display.
set -euo pipefail

for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-display.XXXXXX")
server=
cleanup() {
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free display number itself and writes it to fd 3 once it
# accepts clients, so parallel starts never race for one. Reading it from a
# fifo waits exactly that long; if the server dies first, the read ends empty.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1200x24 +extension GLX \
  3>"$scratch/display" 2>"$scratch/xvfb.log" &
server=$!
number=
read -r -t 30 number <"$scratch/display" || true
if [[ -z "$number" ]]; then
  echo "own-display.sh: Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
