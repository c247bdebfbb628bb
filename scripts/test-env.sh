#!/usr/bin/env bash
# Runs a command the way the tests need the machine: a throw-away HOME and XDG
# folders (no test touches the user's own settings, secrets or files), a
# private D-Bus session with an unlocked gnome-keyring (the real secret store)
# and a virtual X display.
#   scripts/test-env.sh <command> [args...]
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-test.XXXXXX")
# GUI tests take a display from this pool (scripts/own-display.sh); its
# servers outlive the tests and are stopped here.
export VELMORA_DISPLAY_POOL="$scratch/displays"
mkdir -p "$VELMORA_DISPLAY_POOL"
cleanup() {
  local pidfile
  for pidfile in "$VELMORA_DISPLAY_POOL"/*/pid; do
    [[ -s "$pidfile" ]] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_STATE_HOME="$scratch/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Software OpenGL under Xvfb; the screen is large enough for any window.
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb

inner=$(cat <<'INNER'
set -euo pipefail
# A throw-away keyring: a random password creates the login collection and
# unlocks it; it dies with this D-Bus session.
eval "$(head -c 18 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
exec xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX" "$@"
INNER
)
status=0
dbus-run-session -- bash -c "$inner" velmora-test-env "$@" || status=$?
exit "$status"
