#!/usr/bin/env bash
# Builds Release and runs Velmora against the stand-in services on loopback:
# starts velmora-devstack with a fresh demo password, writes the installation
# settings (and the demo e-mail as the remembered address) into this run's
# own config home under build-release/run/, and opens the app. With no display
# it starts a virtual one (and a private D-Bus session with an unlocked
# keyring, which the sign-in's secure store needs).
#
#   ./run.sh                    the app, until its last window closes
#   ./run.sh --screenshot FILE  signs in, saves a PNG of the window once the
#                               chart has drawn candles, and exits (status 1
#                               with the reason when no chart came in 60 s)
#
# Ports (environment): VLM_RELAY_PORT (8787), VLM_IDENTITY_PORT (8788),
# VLM_CLOUD_PORT (8789).
set -euo pipefail
cd "$(dirname "$0")"

screenshot=""
while (($#)); do
  case "$1" in
    --screenshot)
      [[ $# -ge 2 ]] || { echo "run.sh: --screenshot needs a file" >&2; exit 2; }
      screenshot=$(realpath -m "$2")
      shift 2
      ;;
    *)
      echo "usage: ./run.sh [--screenshot FILE]" >&2
      exit 2
      ;;
  esac
done

# Inside the virtual display's session (see the end of this file).
if [[ -n "${VLM_RUN_INNER:-}" ]]; then
  run_dir=build-release/run
  export XDG_CONFIG_HOME="$PWD/$run_dir/config"
  export XDG_DATA_HOME="$PWD/$run_dir/data"
  export XDG_CACHE_HOME="$PWD/$run_dir/cache"
  mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  settings="$XDG_CONFIG_HOME/Velmora/velmora.conf"

  email=demo@velmora.local
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  log="$run_dir/devstack.log"
  build-release/tools/devstack/velmora-devstack --email "$email" --password "$password" \
    --relay-port "${VLM_RELAY_PORT:-8787}" --identity-port "${VLM_IDENTITY_PORT:-8788}" \
    --cloud-port "${VLM_CLOUD_PORT:-8789}" \
    --write-settings "$settings" --remember-email >"$log" 2>&1 &
  devstack=$!
  trap 'kill "$devstack" 2>/dev/null || true; wait "$devstack" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    grep -q "installation settings written" "$log" 2>/dev/null && break
    kill -0 "$devstack" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  grep -q "installation settings written" "$log" || { cat "$log" >&2; exit 1; }

  echo "stand-in services: see $log"
  echo "demo account: $email  password: $password"
  if [[ -n "$screenshot" ]]; then
    VLM_SCREENSHOT="$screenshot" VLM_DEMO_PASSWORD="$password" build-release/app/velmora
    echo "screenshot: $screenshot"
  else
    build-release/app/velmora
  fi
  exit
fi

./scripts/deps.sh
cmake --preset release >/dev/null
cmake --build build-release --parallel "$(nproc)" --target velmora velmora-devstack

export VLM_RUN_INNER=1
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$0" ${screenshot:+--screenshot "$screenshot"}
fi
export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
# A throw-away keyring for this session: its folder goes when the run ends.
keyring=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-keyring.XXXXXX")
trap 'rm -rf "$keyring"' EXIT
export VLM_RUN_KEYRING="$keyring"
inner='eval "$(head -c 18 /dev/urandom | base64 |
  XDG_DATA_HOME="$VLM_RUN_KEYRING" gnome-keyring-daemon --unlock --components=secrets)";
exec xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX" "$@"'
dbus-run-session -- bash -c "$inner" run.sh "$0" ${screenshot:+--screenshot "$screenshot"}
