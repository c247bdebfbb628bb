#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Ends on ctest's
# summary and exits with ctest's status.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

werror=OFF
[[ -n "${CI:-}" ]] && werror=ON

# VELMORA_PRESET=release or asan builds and tests that CMake preset in its own
# folder instead (build-release/, build-asan/).
preset=${VELMORA_PRESET:-}
case "$preset" in
  "")
    build_dir=${VELMORA_BUILD_DIR:-build}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMORA_WERROR="$werror" >/dev/null
    ;;
  default | release | asan)
    build_dir=build
    [[ "$preset" != default ]] && build_dir=build-$preset
    # bench.sh configures build-release without tests; they come back here.
    cmake --preset "$preset" -DVELMORA_WERROR="$werror" -DVELMORA_BUILD_TESTS=ON >/dev/null
    ;;
  *)
    echo "test.sh: VELMORA_PRESET must be default, release or asan, not '$preset'" >&2
    exit 2
    ;;
esac
# Sources are globbed; with Ninja, Qt's moc step does not notice a header that
# joined a folder since the last build. Its stamps are cheap to redo.
find "$build_dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build_dir" --parallel "$(nproc)"

jobs=$(nproc)
exec ./scripts/test-env.sh ctest --test-dir "$build_dir" --output-on-failure \
  --parallel "$jobs" --timeout 600
