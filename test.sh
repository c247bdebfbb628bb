#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Ends on ctest's
# summary and exits with ctest's status.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

build_dir=${VELMORA_BUILD_DIR:-build}
werror=OFF
[[ -n "${CI:-}" ]] && werror=ON

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_WERROR="$werror" >/dev/null
# Sources are globbed; with Ninja, Qt's moc step does not notice a header that
# joined a folder since the last build. Its stamps are cheap to redo.
find "$build_dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build_dir" --parallel "$(nproc)"

jobs=$(nproc)
exec ./scripts/test-env.sh ctest --test-dir "$build_dir" --output-on-failure \
  --parallel "$jobs" --timeout 600
