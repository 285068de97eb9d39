#!/usr/bin/env bash
# Installs what the project needs from Debian (only when something is missing), then
# configures and builds it: the release build in build/ and, unless "release" is given,
# the AddressSanitizer/UndefinedBehaviorSanitizer build in build-asan/.
#   scripts/setup.sh            both builds
#   scripts/setup.sh release    the release build only
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(
  build-essential cmake ninja-build clang clang-format
  libgtest-dev googletest libbenchmark-dev
  libpng-dev libfreetype-dev fonts-dejavu-core
  libsdl2-dev ffmpeg xvfb
  zlib1g-dev libxxhash-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "setup: these packages are missing and this is not root: ${missing[*]}" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

jobs="$(nproc 2>/dev/null || echo 2)"
build() {  # build DIR [cmake options...]
  local dir="$1"
  shift
  if [[ ! -f "$root/$dir/build.ninja" ]]; then
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
  fi
  cmake --build "$root/$dir" -j "$jobs"
}

build build -DCMAKE_BUILD_TYPE=Release
if [[ "${1:-}" != "release" ]]; then
  build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON
fi
