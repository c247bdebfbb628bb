#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need,
# and only those that are missing. Quiet when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  clang libclang-rt-14-dev clang-format clang-tidy
  # links the test programs in less than half the time of ld.bfd (used when present)
  lld
  # libraries
  qt6-base-dev libqt6opengl6-dev qt6-websockets-dev qt6-httpserver-dev
  qtkeychain-qt6-dev libsimdjson-dev libgl-dev
  # the 3D view triangulates its label outlines with GLU's tessellator
  libglu1-mesa-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # bench.sh's summary table; the whole-program benchmark's market clock
  python3 faketime
  # a display, OpenGL and a secret store for the tests
  xvfb xauth qt6-qpa-plugins libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  dbus dbus-x11 gnome-keyring libsecret-1-0 fonts-dejavu-core
  tzdata locales
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Tests read numbers under a German locale to prove the parsers ignore it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen >/dev/null
fi
