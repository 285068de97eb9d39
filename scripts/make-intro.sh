#!/usr/bin/env bash
# Makes an intro of your own from one folder of content (docs/make.md):
#   scripts/make-intro.sh CONTENT OUT
# writes OUT/dos/ (INTRO.EXE, VELTROK.FNT, FILE_ID.DIZ), OUT/NAME.zip (that folder, for a
# board or an archive), OUT/web/ (the page), OUT/NAME.mp4 (the video to share, 60 fps),
# OUT/preview.png (a few frames) and OUT/bin/ (the window program `intro` and intro-capture
# built for this content, with the font beside them: run `cd OUT/bin && ./intro`).
# NAME is the board's name made into a DOS 8.3 name. Nothing is made when the content has a
# fault (one line names the file and says what to do); a failed make leaves no half-made
# OUT and keeps the one that was there. The build trees are kept in build-make/, so that a
# second make builds only what its changed content touches.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $# -ne 2 || -z "$1" || -z "$2" ]]; then
  echo "usage: scripts/make-intro.sh CONTENT OUT" >&2
  exit 2
fi
content="$1"
out="$2"
say() { echo "make-intro: $*"; }

source "$root/scripts/packages.sh"
install_packages make-intro build-essential cmake ninja-build clang lld llvm \
  libgtest-dev googletest libpng-dev libfreetype-dev fonts-dejavu-core zlib1g-dev \
  libxxhash-dev libsdl2-dev ffmpeg emscripten
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
export EM_CACHE="${EM_CACHE:-/usr/share/emscripten/cache}"

jobs="$(nproc 2>/dev/null || echo 2)"
cache="${MAKE_INTRO_CACHE:-$root/build-make}"
mkdir -p "$cache"
# One make at a time uses the build trees.
exec 9>"$cache/lock"
flock 9

# The maker's own tool, from the release tree.
if [[ ! -f "$root/build/build.ninja" ]]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$cache/tool.log" 2>&1 ||
    { cat "$cache/tool.log" >&2; exit 1; }
fi
if ! cmake --build "$root/build" --target make-intro -j "$jobs" >"$cache/tool.log" 2>&1; then
  echo "make-intro: the maker's tool did not build; its log:" >&2
  tail -20 "$cache/tool.log" >&2
  exit 1
fi
tool="$root/build/tools/make-intro/make-intro"

# The content, checked whole before anything is made; only changed files are rewritten.
gen="$cache/content"
"$tool" content "$content" "$gen" "$root"
name="$(cat "$gen/name.txt")"
key_at="$(cat "$gen/key-at.txt")"

partial="$("$tool" begin "$out")"
pids=()
# Whatever ends the make before OUT is in place, the partial folder goes, and so do the builds.
cleanup() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null
  rm -rf -- "$partial"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The three builds at once: the native programs, the MS-DOS executable and the page.
configure() {  # DIR [cmake options...]
  local dir="$1"
  shift
  if [[ ! -f "$dir/build.ninja" ]]; then
    "$@" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINTRO_CONTENT="$gen" >/dev/null
  fi
}
logs="$cache/logs"
mkdir -p "$logs"
build_native() {
  configure "$cache/native" cmake -S "$root" -B "$cache/native"
  cmake --build "$cache/native" --target intro intro-capture -j "$jobs"
}
build_dos() {
  configure "$cache/dos-obj" cmake -S "$root" -B "$cache/dos-obj" \
    -DCMAKE_TOOLCHAIN_FILE="$root/dos/toolchain.cmake" -DDOS_OUTPUT_DIR="$cache/dos"
  cmake --build "$cache/dos-obj" -j "$jobs"
}
build_web() {
  configure "$cache/web-obj" emcmake cmake -S "$root" -B "$cache/web-obj" \
    -DWEB_OUTPUT_DIR="$cache/web"
  cmake --build "$cache/web-obj" -j "$jobs"
}
for part in native dos web; do
  "build_$part" >"$logs/$part.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in 0 1 2; do
  if ! wait "${pids[$i]}"; then
    part=(native dos web)
    echo "make-intro: the ${part[$i]} build failed; its log:" >&2
    tail -20 "$logs/${part[$i]}.log" >&2
    failed=1
  fi
done
pids=()
((failed == 0)) || exit 1

# The folder for DOS and its archive, INTRO.EXE first.
mkdir "$partial/dos" "$partial/bin" "$partial/web"
cp "$cache/dos/INTRO.EXE" "$cache/dos/VELTROK.FNT" "$gen/FILE_ID.DIZ" "$partial/dos/"
"$tool" zip "$partial/dos" "$partial/$name.zip" INTRO.EXE VELTROK.FNT FILE_ID.DIZ
cp "$cache/web"/* "$partial/web/"
cp "$cache/native/window/intro" "$cache/native/capture/intro-capture" "$gen/VELTROK.FNT" \
  "$partial/bin/"

# The video to share at 60 fps, and a few frames: a quarter, half and three quarters into the
# text's pass, and the play-out.
capture="$partial/bin/intro-capture"
"$capture" --dir "$partial/bin" --quiet --key-at "$key_at" --video-rate 60 \
  --video "$partial/$name.mp4"
frames=$((key_at / 4)),$((key_at / 2)),$((key_at * 3 / 4)),$((key_at + 60))
shots="$cache/preview"
rm -rf "$shots"
"$capture" --dir "$partial/bin" --quiet --key-at "$key_at" --png "$shots" --only "$frames"
"$tool" preview "$partial/preview.png" \
  $(for f in ${frames//,/ }; do printf '%s/frame-%06d.png ' "$shots" "$f"; done)

"$tool" place "$partial" "$out"
trap - EXIT
say "made $out: dos/, $name.zip, web/, $name.mp4, preview.png, bin/"
