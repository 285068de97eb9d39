#!/usr/bin/env bash
# Builds the intro's web page into build-web/: index.html, the page's scripts, the module
# (intro.js and intro.wasm, made by Debian's Emscripten) and the font. The machine, the chip,
# the resampler and the intro's code are the same sources as the native build's.
#   scripts/web.sh            build
# Serve it with any static server, e.g. python3 -m http.server -d build-web
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-web"
work="$root/build-web-obj"  # objects and the header link, kept out of what is served
obj="$work/obj"

missing=()
command -v em++ >/dev/null || missing+=(emscripten)
[[ -f /usr/include/xxhash.h ]] || missing+=(libxxhash-dev)
source "$root/scripts/packages.sh"
apt_install web "${missing[@]}"
# Debian's emcc needs its JavaScript modules (acorn) from Debian's node path.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Emscripten's cache is read-only in Debian; its own temporary files go to the build tree.
export EM_CACHE="${EM_CACHE:-/usr/share/emscripten/cache}"

sources=(
  "$root"/machine/*.cpp
  "$root"/opl2/*.cpp
  "$root"/demo/*.cpp "$root"/modex2/*.cpp "$root"/playrout/*.cpp "$root"/platform/*.cpp
  "$root"/host/frame_hash.cpp "$root"/host/keys.cpp "$root"/host/keys_dom.cpp
  "$root"/host/pacing.cpp "$root"/host/sound_pacer.cpp "$root"/host/sharp_scaler.cpp
  "$root"/web/main.cpp
)
# C++ exceptions end a run (pc::Stop): Emscripten's JavaScript-based ones, which Asyncify
# can unwind through.
# The frame hash's header (xxhash, header only) is the system's; the rest of /usr/include is
# not for Emscripten, so only that header is put in reach.
flags=(-std=c++20 -O3 -Wall -Wextra -fexceptions -fopenmp-simd -I"$root" -I"$work/include")

rm -rf "$obj" "$out"
mkdir -p "$obj" "$work/include" "$out"
ln -sf /usr/include/xxhash.h "$work/include/xxhash.h"
jobs="$(nproc 2>/dev/null || echo 2)"
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c '
  src="$1"; shift
  name="$(echo "$src" | sed "s|^'"$root"'/||; s|/|_|g").o"
  em++ "$@" -c "$src" -o "'"$obj"'/$name"
' sh {} "${flags[@]}"

em++ "${flags[@]}" "$obj"/*.o -o "$out/intro.js" \
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 \
  -sMODULARIZE -sEXPORT_NAME=createIntro -sENVIRONMENT=web \
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB \
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString,FS \
  -sFORCE_FILESYSTEM -sDISABLE_EXCEPTION_CATCHING=0

cp "$root"/web/index.html "$root"/web/page.js "$root"/web/sound.js "$out"/
cp "$root"/assets/VELTROK.FNT "$out"/
echo "web: built $out"
