#!/usr/bin/env bash
# Builds Release and runs every benchmark of the project: each Google
# Benchmark program the build lists (bench/google-benchmarks.txt) and the
# chart's own benchmark mode at sizes S, M and L. Ends on one summary table
# (name, figure, unit). Not part of ./test.sh.
#
# Knobs (environment):
#   VELMORA_BENCH_MIN_TIME  seconds per Google Benchmark case (default 0.05)
#   VLM_BENCH_WARMUP        chart benchmark warm-up in seconds (default 3 here)
#   VLM_BENCH_SECS          chart benchmark measuring window (default 4 here)
#   VELMORA_CHART_SIZES     chart sizes to run (default "S M L")
#   VELMORA_CHART_MSAA      chart multisample counts to run (default "0": the
#                           chart's own look; "0 4" adds four samples)
#   VELMORA_SKIP_APP_BENCH  set: leave out the whole-program runs
# Raw outputs stay in build-release/bench-results/.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

build_dir=build-release
cmake --preset release -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

results="$build_dir/bench-results"
rm -rf "$results"
mkdir -p "$results"

# Programs that open real windows (panes, panels, the chart) run under Xvfb
# when there is no display.
gui=()
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export QT_QPA_PLATFORM=xcb
  gui=(xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX")
fi

min_time=${VELMORA_BENCH_MIN_TIME:-0.05}
list="$build_dir/bench/google-benchmarks.txt"
failed=()
while read -r name exe; do
  [[ -n "$name" ]] || continue
  echo "bench: $name" >&2
  if ! "${gui[@]}" "$exe" --benchmark_min_time="$min_time" --benchmark_out="$results/$name.json" \
      --benchmark_out_format=json </dev/null >"$results/$name.txt" 2>&1; then
    failed+=("$name")
    echo "bench: $name failed (see $results/$name.txt)" >&2
  fi
done <"$list"

# The chart benchmark opens a real window: under Xvfb when there is no display.
export VLM_PERF_BENCH=1
export VLM_BENCH_WARMUP=${VLM_BENCH_WARMUP:-3}
export VLM_BENCH_SECS=${VLM_BENCH_SECS:-4}
unset VLM_BENCH_LIVE VLM_PERF_DRIVE
for msaa in ${VELMORA_CHART_MSAA:-0}; do
  for size in ${VELMORA_CHART_SIZES:-S M L}; do
    name="chart-$size-msaa$msaa"
    echo "bench: chart $size, ${msaa}x multisampling" >&2
    status=0
    "${gui[@]}" "$build_dir/bench/chart/velmora-chart-bench" --size "$size" --msaa "$msaa" \
      >"$results/$name.txt" 2>"$results/$name.err" || status=$?
    # Status 1 is the FAIL verdict: a result like any other. No JSON line is not.
    if ! grep -q '^{"bench":"chart"' "$results/$name.txt"; then
      failed+=("$name")
      echo "bench: chart $size (msaa $msaa) ended without a report (status $status)" >&2
    fi
    grep '^\[bench\]\|^═' "$results/$name.txt" >&2 || true
  done
done

# The whole program against the stand-in services (a few runs and one live
# minute).
if [[ -z "${VELMORA_SKIP_APP_BENCH:-}" ]]; then
  echo "bench: the program against the stand-in services (about 90 s)" >&2
  bench/app-bench.sh "$build_dir" "$results" || failed+=("app")
  grep -h '^{"bench":"app"' "$results"/app-*.txt >&2 || failed+=("app report")
fi

python3 - "$results" <<'PY'
import json, pathlib, sys

results = pathlib.Path(sys.argv[1])
rows = []

def fig(v):
    if isinstance(v, str):
        return v
    a = abs(v)
    if a == 0:
        return "0"
    if a >= 1e6:
        return f"{v:.4g}"
    if a >= 100:
        return f"{v:.0f}"
    if a >= 1:
        return f"{v:.2f}"
    return f"{v:.4f}"

for path in sorted(results.glob("*.json")):
    suite = path.stem
    try:
        data = json.loads(path.read_text())
    except ValueError:
        continue
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = f"{suite}/{b['name']}"
        rows.append((name, fig(b["real_time"]), b.get("time_unit", "ns")))
        if "items_per_second" in b:
            rows.append((name + " items", fig(b["items_per_second"]), "1/s"))
        if "bytes_per_second" in b:
            rows.append((name + " bytes", fig(b["bytes_per_second"] / 2**20), "MiB/s"))
        skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
                "iterations", "real_time", "cpu_time", "time_unit", "family_index",
                "per_family_instance_index", "items_per_second", "bytes_per_second",
                "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}
        for k, v in b.items():
            if k not in skip and isinstance(v, (int, float)):
                rows.append((f"{name} {k}", fig(v), ""))

def app_report(path):
    if not path.exists():
        return None
    line = next((l for l in path.read_text().splitlines() if l.startswith('{"bench":"app"')), None)
    return json.loads(line) if line else None

starts = [r["firstChartFrameMs"] for r in (app_report(results / f"app-start-{i}.txt") for i in (1, 2, 3))
          if r and r["firstChartFrameMs"] >= 0]
if starts:
    starts.sort()
    rows.append(("app start to first chart frame (median of %d)" % len(starts),
                 fig(starts[len(starts) // 2]), "ms"))
# What a run's figures were measured under, beside them.
def measured_under(prefix, j):
    fi = j.get("frameIntervalMs") or {}
    out = [(f"{prefix} frames drawn/s", fig(j.get("framesDrawnPerSecond", j.get("effFps", -1))), "frames/s")]
    if "flushesPerFrame" in j:
        out.append((f"{prefix} flushes to the window system per drawn frame", fig(j["flushesPerFrame"]), "1/frame"))
    for k in ("p50", "p95"):
        if k in fi:
            out.append((f"{prefix} frame interval {k}", fig(fi[k]), "ms"))
    if "refreshMs" in j:
        out.append((f"{prefix} refresh period", fig(j["refreshMs"]), "ms"))
    if "longestStallMs" in j:
        out.append((f"{prefix} longest main-thread stall", fig(j["longestStallMs"]), "ms"))
    if "tradesPerSecond" in j:
        out.append((f"{prefix} trades", fig(j["tradesPerSecond"]), "1/s"))
    return out

minute = app_report(results / "app-minute.txt")
if minute:
    rows.append(("app peak RSS after a live minute", fig(minute["peakRssMiB"]), "MiB"))
    t = minute.get("tradeToPixelMs") or {}
    for k in ("p50", "p99", "max"):
        if k in t:
            rows.append((f"app trade to pixel {k}", fig(t[k]), "ms"))
    rows.append(("app frames drawn/s during the live minute", fig(minute["effFps"]), "frames/s"))
    fi = minute.get("frameIntervalMs") or {}
    for k in ("p50", "p95"):
        if k in fi:
            rows.append((f"app frame interval {k}", fig(fi[k]), "ms"))
    if "processCpuPerFrameMs" in minute:
        rows.append(("app process CPU per drawn frame (all threads)", fig(minute["processCpuPerFrameMs"]), "ms/frame"))
        rows.append(("app process CPU share over the live minute", fig(minute["processCpuShare"] * 100), "% of a core"))
    if "tradesPerSecond" in minute:
        rows.append(("app chart trades during the live minute", fig(minute["tradesPerSecond"]), "1/s"))
    rows += [r for r in measured_under("app live minute:", minute)
             if "frames drawn" not in r[0] and "frame interval" not in r[0] and "trades" not in r[0]]
for name, label in (("idle", "live pane left alone a minute"),
                    ("idle-dual", "two live panes left alone a minute")):
    j = app_report(results / f"app-{name}.txt")
    if not j:
        continue
    rows.append((f"app process CPU share, {label}", fig(j["processCpuShare"] * 100), "% of a core"))
    t = j.get("tradeToPixelMs") or {}
    for k in ("p50", "p99"):
        if k in t:
            rows.append((f"app trade to pixel {k}, {label}", fig(t[k]), "ms"))
    rows.append((f"app frames drawn, {label}", fig(j["framesDrawnPerSecond"]), "frames/s"))
    rows.append((f"app chart trades, {label}", fig(j["tradesPerSecond"]), "1/s"))
    rows += [r for r in measured_under(f"app {label}:", j)
             if "frames drawn" not in r[0] and r[0] != f"app {label}: trades"]

order = {"S": 0, "M": 1, "L": 2}
def chart_key(p):
    _, size, msaa = p.stem.split("-", 2)
    return (-int(msaa[4:]), order.get(size, 9))
charts = sorted(results.glob("chart-*-msaa*.txt"), key=chart_key)
for path in charts:
    _, size, msaa = path.stem.split("-", 2)
    label = f"{size} {msaa}"
    line = next((l for l in path.read_text().splitlines() if l.startswith('{"bench":"chart"')), None)
    if line is None:
        rows.append((f"chart {label}", "no report", ""))
        continue
    j = json.loads(line)
    n = f"chart {label} ({j['candles']} candles)"
    rows += [
        (f"{n} effFPS", fig(j["effFps"]), "frames/s"),
        (f"{n} frameInterval p50", fig(j["frameIntervalMs"]["p50"]), "ms"),
        (f"{n} frameInterval p95", fig(j["frameIntervalMs"]["p95"]), "ms"),
    ] + [r for r in measured_under(n, j) if "frames drawn" not in r[0] and "frame interval" not in r[0]] + [
        (f"{n} frames >16.7ms", fig(j["slowPct"]), "%"),
        (f"{n} process CPU per frame (all threads)", fig(j.get("processCpuPerFrameMs", -1)), "ms/frame"),
        (f"{n} draw CPU p50", fig(j["drawMs"]["p50"]), "ms"),
        (f"{n} draw CPU p95", fig(j["drawMs"]["p95"]), "ms"),
        (f"{n} mainlag p95", fig(j["mainlagMs"]["p95"]), "ms"),
        (f"{n} CPU geometry p50", fig(j["cpuGeometryMs"]["p50"]), "ms/frame"),
        (f"{n} CPU static rebuilds mean", fig(j["cpuStaticRebuildMs"]["mean"]), "ms/frame"),
        (f"{n} CPU GL submission p50", fig(j["cpuGlSubmitMs"]["p50"]), "ms/frame"),
        (f"{n} GPU time p50", fig(j["gpuMs"]["p50"]), "ms/frame"),
        (f"{n} GPU time p95", fig(j["gpuMs"]["p95"]), "ms/frame"),
        (f"{n} upload", fig(j["uploadBytesPerFrame"]["mean"] / 1024), "KiB/frame"),
        (f"{n} upload p95", fig(j["uploadBytesPerFrame"]["p95"] / 1024), "KiB/frame"),
        (f"{n} draw calls", fig(j["drawCallsPerFrame"]["mean"]), "1/frame"),
        (f"{n} vertices drawn", fig(j["drawnVerticesPerFrame"]["mean"]), "1/frame"),
        (f"{n} peak RSS", fig(j["peakRssMiB"]), "MiB"),
        (f"{n} start to first frame", fig(j["firstFrameMs"]), "ms"),
        (f"{n} verdict", j["verdict"], ""),
    ]

w = max([len(r[0]) for r in rows] + [4])
f = max([len(r[1]) for r in rows] + [6])
print()
print(f"| {'name':<{w}} | {'figure':>{f}} | unit |")
print(f"|{'-' * (w + 2)}|{'-' * (f + 1)}:|------|")
for name, figure, unit in rows:
    print(f"| {name:<{w}} | {figure:>{f}} | {unit} |")
PY

if ((${#failed[@]})); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
