#!/usr/bin/env bash
# The whole program against the stand-in services on loopback, with a stored
# session: start to the first chart frame with candles (median of three
# runs), then one run with a minute of live data for peak memory and trade
# to pixel, then a live pane and two live panes left alone. Writes
# bench-results/app-*.txt; bench.sh summarises them.
#   bench/app-bench.sh <build-dir> <results-dir>
# Runs itself inside a private D-Bus session with an unlocked keyring (the
# stored session lives in the secure store) and, without a display, Xvfb.
#
# The stand-in's market follows the New York session (busy at the open,
# quiet at lunch and at night), so every figure is measured at one moment of
# it whatever the wall-clock hour: the stand-in and the program run on a
# clock set to VLM_APP_BENCH_START (an ISO 8601 UTC time; by default the open
# of a Tuesday, the market's busiest minutes) when the script starts, and
# each figure is printed with the chart trades per second the program took
# and the frames per second it drew. The services listen on ports the system
# picks, and Xvfb on a free display, so runs side by side do not meet.
set -euo pipefail
build_dir=$(realpath "$1")
results=$(realpath "$2")

if [[ -z "${VLM_APP_BENCH_INNER:-}" ]]; then
  export VLM_APP_BENCH_INNER=1
  # The offset of the market's clock from the wall clock, taken once.
  start=${VLM_APP_BENCH_START:-2026-12-15T14:30:00Z}
  VLM_APP_BENCH_CLOCK=$(($(date -u -d "$start" +%s) - $(date -u +%s)))
  export VLM_APP_BENCH_CLOCK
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
# Wall-clock time for the stand-in and the program moved by the offset;
# timers and frame times (the monotonic clock) are left as they are.
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1 || true)
if [[ -z "$faketime_lib" ]]; then
  echo "app-bench: libfaketime is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi
market_clock=(env LD_PRELOAD="$faketime_lib" FAKETIME="${VLM_APP_BENCH_CLOCK}" \
  FAKETIME_DONT_FAKE_MONOTONIC=1)
log="$results/app-devstack.log"
"${market_clock[@]}" "$build_dir/tools/devstack/velmora-devstack" --relay-port 0 \
  --identity-port 0 --cloud-port 0 --password "$password" --write-settings "$settings" \
  --remember-email >"$log" 2>&1 &
devstack=$!
trap 'kill "$devstack" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "installation settings written" "$log" && break
  sleep 0.1
done
app=("${market_clock[@]}" "$build_dir/app/velmora")

# Sign in once with "Remember me": every later run starts from the stored session.
unset VLM_PERF_BENCH
VLM_SCREENSHOT="$VLM_APP_BENCH_HOME/signin.png" VLM_DEMO_PASSWORD="$password" "${app[@]}" \
  >"$results/app-signin.txt" 2>&1

export VLM_PERF_BENCH=1 VLM_BENCH_WARMUP=2
for run in 1 2 3; do
  VLM_BENCH_SECS=2 "${app[@]}" >"$results/app-start-$run.txt" 2>&1 || true
done
# The live minute fills a 1920x1200 screen.
VLM_BENCH_SECS=${VLM_APP_BENCH_SECS:-60} "${app[@]}" -qwindowgeometry 1920x1200+0+0 \
  >"$results/app-minute.txt" 2>&1 || true
# Each run's figures with what they were measured under: frames drawn a
# second, flushes to the window system per drawn frame, the frame interval
# against the refresh period, the longest main-thread stall, trades a second.
# summary NAME FILE: one line on standard error.
summary() {
  python3 - "$1" "$2" <<'PY' || true
import json, sys
name, path = sys.argv[1], sys.argv[2]
line = next((l for l in open(path) if l.startswith('{"bench":"app"')), None)
if not line:
    print("app %s: no report" % name, file=sys.stderr)
    sys.exit(0)
j = json.loads(line)
fi = j.get("frameIntervalMs", {})
t = j.get("tradeToPixelMs", {})
print("app %s: process CPU %.1f%% of a core, %.2f ms per drawn frame | frame interval p50 %.2f p95 %.2f ms"
      " against a refresh of %.2f ms | trade to pixel p50 %.1f p99 %.1f ms | longest main-thread"
      " stall %.1f ms | %.1f trades/s, %.1f frames drawn/s, %.2f flushes per drawn frame"
      % (name, j.get("processCpuShare", -1) * 100, j.get("processCpuPerFrameMs", -1),
         fi.get("p50", -1), fi.get("p95", -1), j.get("refreshMs", -1), t.get("p50", -1),
         t.get("p99", -1), j.get("longestStallMs", -1), j.get("tradesPerSecond", -1),
         j.get("framesDrawnPerSecond", j.get("effFps", -1)), j.get("flushesPerFrame", -1)),
      file=sys.stderr)
PY
}
summary "live minute (synthetic drag)" "$results/app-minute.txt"

# A live pane left alone: no synthetic drag, only the market moves, with the
# configuration the user has (not the benchmark's). The measuring window
# opens after a 10 s settle.
unset VLM_PERF_BENCH
export VLM_BENCH_IDLE=1 VLM_BENCH_WARMUP=10 VLM_BENCH_SECS=${VLM_APP_IDLE_SECS:-60}
# idle_share NAME: runs the program left alone, writes app-NAME.txt.
idle_share() {
  "${app[@]}" -qwindowgeometry 1920x1200+0+0 >"$results/app-$1.txt" 2>&1 || true
  summary "$1 (left alone)" "$results/app-$1.txt"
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
