#!/usr/bin/env bash
# Runs one GUI test program on a virtual X display of its own.
#   scripts/own-display.sh <test program> [args...]
# Under parallel ctest the tests must not share a display: QTest moves the
# real pointer, and a window one test maps over another's takes that one's
# hover, enter and leave events. Listing the tests needs no display.
#
# With VELMORA_DISPLAY_POOL naming a folder (scripts/test-env.sh makes one),
# a display there that no running test holds is reused instead of starting a
# server per test, which cost more CPU than most GUI tests themselves. The
# test holds the display's lock until it exits. The server does not reset
# when its last client leaves: a reset (which compiles the keymap again in a
# process of its own) cost a GUI test more CPU than its whole start. What a
# test leaves on the server goes with its connection (windows, grabs,
# selections), except the pointer, which the tests' main puts back in the
# middle of the screen, where a fresh server has it. Whoever made the folder
# stops the servers listed in it.
set -euo pipefail

for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done

# start_server <folder>: starts Xvfb, writes its pid to <folder>/pid and sets
# `number` to its display. The server picks a free display number itself and
# writes it to fd 3 once it accepts clients, so parallel starts never race
# for one; reading it from a fifo waits exactly that long, and if the server
# dies first the read ends empty. The server's own screen saver is off: a
# pooled server lives longer than the ten minutes after which it would blank
# the screen.
start_server() {
  local folder=$1
  rm -f "$folder/display"
  mkfifo "$folder/display"
  # Only the fifo: a server that kept the test's output open would keep ctest
  # waiting for the end of it, and one that kept the lock would never free it.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1200x24 +extension GLX -s 0 -noreset \
    3>"$folder/display" </dev/null >/dev/null 2>"$folder/xvfb.log" 9>&- &
  echo $! >"$folder/pid"
  number=
  read -r -t 30 number <"$folder/display" || true
  if [[ -z "$number" ]]; then
    echo "own-display.sh: Xvfb did not start:" >&2
    cat "$folder/xvfb.log" >&2
    return 1
  fi
}

pool=${VELMORA_DISPLAY_POOL:-}
if [[ -n "$pool" && -d "$pool" ]]; then
  slot=0
  while :; do
    exec 9>>"$pool/$slot.lock"
    flock -n 9 && break
    exec 9>&-
    slot=$((slot + 1))
  done
  # Builtins only from here to the test where a server runs: a process
  # started per test adds up over a thousand tests.
  [[ -d "$pool/$slot" ]] || mkdir "$pool/$slot"
  number=
  if [[ -s "$pool/$slot/pid" && -s "$pool/$slot/number" ]] &&
     kill -0 "$(<"$pool/$slot/pid")" 2>/dev/null; then
    number=$(<"$pool/$slot/number")
  else
    start_server "$pool/$slot"
    echo "$number" >"$pool/$slot/number"
  fi
  export DISPLAY=":$number"
  # fd 9 goes with the test: the display is free again when the test exits,
  # however it ends.
  exec "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-display.XXXXXX")
cleanup() {
  if [[ -s "$scratch/pid" ]]; then
    kill "$(cat "$scratch/pid")" 2>/dev/null || true
    wait 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

start_server "$scratch"
export DISPLAY=":$number"
"$@"
