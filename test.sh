#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Ends on ctest's
# summary and exits with ctest's status (or 1 when the benchmarks do not build).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

werror=OFF
debug_info=
if [[ -n "${CI:-}" ]]; then
  werror=ON
  # Nobody steps through CI's programs in a debugger; a backtrace still
  # names every file and line.
  debug_info=-g1
fi

# VELMORA_PRESET=release or asan builds and tests that CMake preset in its own
# folder instead (build-release/, build-asan/).
preset=${VELMORA_PRESET:-}
case "$preset" in
  "")
    build_dir=${VELMORA_BUILD_DIR:-build}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMORA_WERROR="$werror" -DVELMORA_DEBUG_INFO="$debug_info" >/dev/null
    ;;
  default | release | asan)
    build_dir=build
    [[ "$preset" != default ]] && build_dir=build-$preset
    # bench.sh configures build-release without tests; they come back here.
    cmake --preset "$preset" -DVELMORA_WERROR="$werror" -DVELMORA_DEBUG_INFO="$debug_info" \
      -DVELMORA_BUILD_TESTS=ON >/dev/null
    ;;
  *)
    echo "test.sh: VELMORA_PRESET must be default, release or asan, not '$preset'" >&2
    exit 2
    ;;
esac
# Sources are globbed; with Ninja, Qt's moc step does not notice a header that
# joined a folder since the last build. Its stamps are cheap to redo.
find "$build_dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
jobs=$(nproc)
# First what the tests run, then the tests; the rest (the benchmarks, so that
# they cannot rot) builds meanwhile at a lower priority and fails the run if
# it does not build.
cmake --build "$build_dir" --parallel "$jobs" --target velmora-tests

rest_log="$build_dir/test-sh-rest-build.log"
nice -n 15 cmake --build "$build_dir" --parallel "$jobs" >"$rest_log" 2>&1 &
rest_pid=$!

# Most tests spend half their time waiting (timers, windows being shown,
# the relay answering), so twice as many run at once as there are cores, and
# two more for the few that wait for seconds on end (a relay that answers no
# ping, a feed that stalls): on two cores those would otherwise hold half the
# slots, and the cores stood idle a tenth of the run.
# Under AddressSanitizer a test costs two to three times the CPU and waits
# little: twice as many would lag the main threads by seconds and fail the
# tests that follow a live market. VELMORA_TEST_JOBS overrides both.
test_jobs=$((2 * jobs + 2))
[[ "$preset" == asan ]] && test_jobs=$jobs
test_jobs=${VELMORA_TEST_JOBS:-$test_jobs}

ctest_log="$build_dir/test-sh-ctest.log"
set +e
./scripts/test-env.sh ctest --test-dir "$build_dir" --output-on-failure \
  --parallel "$test_jobs" --timeout 600 2>&1 | tee "$ctest_log"
tests_status=${PIPESTATUS[0]}
wait "$rest_pid"
rest_status=$?
set -e

if ((rest_status != 0)); then
  echo
  echo "test.sh: the rest of the build (benchmarks) failed; its log: $rest_log"
  grep -v '^\[[0-9]*/[0-9]*\] ' "$rest_log" | tail -n 60
  # ctest's summary stays the last lines.
  echo
  sed -n '/tests passed, /,$p' "$ctest_log"
  ((tests_status != 0)) || tests_status=1
fi
exit "$tests_status"
