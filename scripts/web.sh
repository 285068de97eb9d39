#!/usr/bin/env bash
# Builds the intro's web page into build-web/: index.html, the page's scripts, the module
# (intro.js and intro.wasm, made by Debian's Emscripten) and the font, from the same CMake
# targets as the native build (web/CMakeLists.txt); the build tree is build-web-obj/.
#   scripts/web.sh            build
# Serve it with any static server, e.g. python3 -m http.server -d build-web
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-web"
work="$root/build-web-obj"  # the build tree (objects), kept out of what is served

missing=()
command -v em++ >/dev/null || missing+=(emscripten)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
[[ -f /usr/include/xxhash.h ]] || missing+=(libxxhash-dev)
source "$root/scripts/packages.sh"
apt_install web "${missing[@]}"
# Debian's emcc needs its JavaScript modules (acorn) from Debian's node path.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Emscripten's cache is read-only in Debian; its own temporary files go to the build tree.
export EM_CACHE="${EM_CACHE:-/usr/share/emscripten/cache}"

# The same CMake targets as the native build, through Emscripten's toolchain; the second run
# builds only what changed.
source "$root/scripts/common.sh"
configure_and_build --with emcmake --quiet build-web-obj "$(nproc 2>/dev/null || echo 2)" \
  -DCMAKE_BUILD_TYPE=Release -DWEB_OUTPUT_DIR="$out"
echo "web: built $out"
