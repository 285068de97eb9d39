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
  libsdl2-dev ffmpeg xvfb xdotool pulseaudio pulseaudio-utils
  zlib1g-dev libxxhash-dev
)

source "$root/scripts/packages.sh"
install_packages setup "${packages[@]}"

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
