#!/usr/bin/env bash
# Builds the libFuzzer programs with the "fuzz" preset and runs each one for a
# bounded time, starting from the seed corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds-per-target] [parallel-jobs] [target ...]
# New inputs go to build-fuzz/corpus/<target>/ (the seeds stay untouched);
# crashes to build-fuzz/findings/<target>/. Exits non-zero when any target
# reports a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${2:-4}
shift $(( $# > 2 ? 2 : $# )) || true

cmake --preset fuzz >/dev/null
# Only the fuzzers and the libraries they link; the rest of the tree is not
# needed to fuzz.
cmake --build --preset fuzz --target fuzzers --parallel "$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

run_one() {
  local target=$1 seconds=$2
  local work=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
  mkdir -p "$work" "$findings"
  echo "[fuzz] $target: ${seconds}s"
  if ./build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "fuzz/corpus/$target" >"build-fuzz/findings/$target.log" 2>&1; then
    echo "[fuzz] $target: no finding ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "build-fuzz/findings/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "[fuzz] $target: FINDING, see build-fuzz/findings/$target.log"
    return 1
  fi
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c "run_one {} $seconds"
