#!/usr/bin/env bash
# Builds the intro as an MS-DOS executable: build-dos/INTRO.EXE with VELTROK.FNT beside it,
# a folder ready to copy to a DOS machine, a floppy or an archive. The objects are kept in
# build-dos-obj/. Needs clang, ld.lld and cmake (installed when missing).
#   scripts/dos.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
install_packages dos clang lld llvm cmake ninja-build g++

source "$root/scripts/common.sh"
configure_and_build build-dos-obj "${DOS_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/dos/toolchain.cmake" \
  -DDOS_OUTPUT_DIR="$root/build-dos"
echo "dos: built $root/build-dos/INTRO.EXE ($(stat -c %s "$root/build-dos/INTRO.EXE") bytes)"
