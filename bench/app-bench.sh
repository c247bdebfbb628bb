#!/usr/bin/env bash
# The whole program against the stand-in services on loopback, with a stored
# session: start to the first chart frame with candles (median of three
# runs), then one run with a minute of live data for peak memory and trade
# to pixel. Writes bench-results/app-*.txt; bench.sh summarises them.
#   bench/app-bench.sh <build-dir> <results-dir>
# Runs itself inside a private D-Bus session with an unlocked keyring (the
# stored session lives in the secure store) and, without a display, Xvfb.
set -euo pipefail
build_dir=$(realpath "$1")
results=$(realpath "$2")

if [[ -z "${VLM_APP_BENCH_INNER:-}" ]]; then
  export VLM_APP_BENCH_INNER=1
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-app-bench.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  export VLM_APP_BENCH_HOME="$scratch"
  # The keyring daemon keeps its throw-away keyring under these.
  export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data"
  mkdir -p "$HOME" "$XDG_DATA_HOME"
  export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
  display=()
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    display=(xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX")
  fi
  inner='eval "$(head -c 18 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"'
  dbus-run-session -- bash -c "$inner" app-bench "${display[@]}" "$0" "$@"
  exit
fi

export HOME="$VLM_APP_BENCH_HOME/home" XDG_CONFIG_HOME="$VLM_APP_BENCH_HOME/config"
export XDG_DATA_HOME="$VLM_APP_BENCH_HOME/data" XDG_CACHE_HOME="$VLM_APP_BENCH_HOME/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
settings="$XDG_CONFIG_HOME/Velmora/velmora.conf"
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
log="$results/app-devstack.log"
"$build_dir/tools/devstack/velmora-devstack" --relay-port 0 --identity-port 0 --cloud-port 0 \
  --password "$password" --write-settings "$settings" --remember-email >"$log" 2>&1 &
devstack=$!
trap 'kill "$devstack" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "installation settings written" "$log" && break
  sleep 0.1
done
app="$build_dir/app/velmora"

# Sign in once with "Remember me": every later run starts from the stored session.
unset VLM_PERF_BENCH
VLM_SCREENSHOT="$VLM_APP_BENCH_HOME/signin.png" VLM_DEMO_PASSWORD="$password" "$app" \
  >"$results/app-signin.txt" 2>&1

export VLM_PERF_BENCH=1 VLM_BENCH_WARMUP=2
for run in 1 2 3; do
  VLM_BENCH_SECS=2 "$app" >"$results/app-start-$run.txt" 2>&1 || true
done
# The live minute fills a 1920x1200 screen.
VLM_BENCH_SECS=${VLM_APP_BENCH_SECS:-60} "$app" -qwindowgeometry 1920x1200+0+0 \
  >"$results/app-minute.txt" 2>&1 || true
# The live minute's frame interval beside the whole process's CPU time per
# frame (all threads, from /proc).
python3 - "$results/app-minute.txt" <<'PY' || true
import json, sys
line = next((l for l in open(sys.argv[1]) if l.startswith('{"bench":"app"')), None)
if line:
    j = json.loads(line)
    fi = j.get("frameIntervalMs", {})
    print("app live minute: frame interval p50 %.2f p95 %.2f ms | process CPU %.2f ms/frame (%.0f%% of a core)"
          % (fi.get("p50", -1), fi.get("p95", -1), j.get("processCpuPerFrameMs", -1),
             j.get("processCpuShare", -1) * 100), file=sys.stderr)
PY

# A live pane left alone for a minute: no synthetic drag, only the market
# moves. The process's CPU share (all threads, from /proc) over the minute
# after a 10 s settle.
unset VLM_PERF_BENCH VLM_BENCH_WARMUP
idle_secs=${VLM_APP_IDLE_SECS:-60}
hz=$(getconf CLK_TCK)
# idle_share NAME: runs the program left alone, writes app-NAME.txt.
idle_share() {
  "$app" -qwindowgeometry 1920x1200+0+0 >"$results/app-$1.log" 2>&1 &
  local pid=$!
  cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  sleep 10
  local t0 t1 share
  t0=$(cpu_ticks)
  sleep "$idle_secs"
  t1=$(cpu_ticks)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  share=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$idle_secs" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / s }')
  echo "{\"bench\":\"$1\",\"seconds\":$idle_secs,\"processCpuPercent\":$share}" >"$results/app-$1.txt"
  echo "app $1 live minute: process CPU ${share}% of a core" >&2
}
idle_share idle

# Two live panes side by side in the same window, left alone: the stored
# workspace (written by the runs above) gets a second pane showing what the
# first one shows.
if python3 - "$settings" <<'PY'
import json, re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
m = re.search(r'^vlm-workspace-v1="@ByteArray\((.*)\)"$', text, re.M)
if not m:
    sys.exit(1)
records = json.loads(m.group(1).replace('\\"', '"').replace('\\\\', '\\'))
if not records:
    sys.exit(1)
records = records[:1]
records[0]["dual"] = dict(records[0]["primary"])
records[0]["split"] = 0.5
raw = json.dumps(records, separators=(",", ":")).replace('\\', '\\\\').replace('"', '\\"')
line = 'vlm-workspace-v1="@ByteArray(' + raw + ')"'
text = text[:m.start()] + line + text[m.end():]
open(path, "w", encoding="utf-8").write(text)
PY
then
  idle_share idle-dual
else
  echo "app idle-dual: no stored workspace to add a second pane to" >&2
fi
