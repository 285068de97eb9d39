#!/usr/bin/env bash
# The MS-DOS build in virtual-8086 mode, as under a memory manager such as EMM386: Debian's
# QEMU (an i486) boots a floppy with the Bochs test's boot sector (tests/dos/bochs-boot.s),
# a virtual-8086 monitor of our own (tests/dos/v86-monitor.s) and INTRO.EXE; the monitor
# runs it as a virtual-8086 task and reports through QEMU's debug console (port E9h). The
# intro must refuse with its real-mode line and errorlevel 1, however the monitor gives back
# FLAGS bits 12-15:
#   flags-real   as they really are in the task (IOPL 0, NT 0: they look like an 80286's)
#   flags-kept   bits 12-14 as the program last wrote them, as a 386 in real mode keeps them
#   tests/dos/qemu-v86-test.sh [CASE...]   (default: both)
# Builds build-dos/ and the cases' floppies (tests/dos/CMakeLists.txt) itself; DOS_BUILD=DIR
# tests DIR/INTRO.EXE instead, on floppies made the same way. Work files go to build-dos-qemu/.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/tests/dos/cases.sh"
install_packages qemu-v86-test qemu-system-x86 clang lld || exit 1

"$root/scripts/dos.sh" >/dev/null || exit 1  # (the floppies are made with it)
DOS_BUILD="${DOS_BUILD:-$root/build-dos}"
work="$root/build-dos-qemu"
wall_limit=60  # seconds of the host's time for one run; a run takes well under one
rm -rf "$work"
mkdir -p "$work"

log() { echo "qemu-v86-test: $*"; }

# run DIR KIND: the case's floppy (made by the MS-DOS build, or the same way for DOS_BUILD's
# INTRO.EXE when that is another build's), then QEMU; the console's lines in DIR/console.txt.
run() {
  local dir="$1" built="$root/build-dos-obj/tests/dos/qemu/$(basename "$1")"
  mkdir -p "$dir"
  if [[ "$DOS_BUILD" -ef "$root/build-dos" ]]; then
    cp "$built/floppy.img" "$dir/floppy.img" || return 1
  else
    cmake -DOUT="$dir" -DEXE="$DOS_BUILD/INTRO.EXE" -DFONT= -DKEY_AFTER=0 -DRESET_LIMITS=0 \
      -DSTUB=v86-monitor.s -DSETTINGS="KIND=$2" -DCLANG=clang -DLLD=ld.lld \
      -P "$root/tests/dos/floppy.cmake" >/dev/null || return 1
  fi
  # The monitor's end writes 0 to the debug exit device: QEMU's exit status is then 1.
  timeout "$wall_limit" qemu-system-i386 -cpu 486 -m 16 -no-reboot \
    -drive "file=$dir/floppy.img,if=floppy,format=raw" -boot a \
    -display none -monitor none -serial none -parallel none \
    -debugcon "file:$dir/debugcon.txt" -device isa-debug-exit,iobase=0xf4,iosize=1 \
    </dev/null >"$dir/qemu.log" 2>&1
  local status=$?
  grep '^monitor: ' "$dir/debugcon.txt" 2>/dev/null >"$dir/console.txt"
  sed "s/^/qemu-v86-test: $(basename "$dir"): /" "$dir/console.txt"
  ((status == 124)) && { log "$(basename "$dir"): QEMU did not end in ${wall_limit} s"; return 1; }
  if ((status != 1)); then
    log "$(basename "$dir"): QEMU ended (status $status) otherwise than at the monitor's end"
    return 1
  fi
}

# refused DIR: the real-mode line, then errorlevel 1, and nothing else.
refused() {
  local dir="$1" want got
  want="monitor: starting INTRO.EXE in virtual-8086 mode
monitor: printed: This intro needs real mode: start it without EMM386 or Windows.
monitor: exit 01"
  got="$(cat "$dir/console.txt")"
  if [[ "$got" != "$want" ]]; then
    log "$(basename "$dir"): not the real-mode line and errorlevel 1"
    return 1
  fi
}

case_flags_real() { run "$work/flags-real" 1 && refused "$work/flags-real"; }
case_flags_kept() { run "$work/flags-kept" 2 && refused "$work/flags-kept"; }

default_cases=(flags-real flags-kept)
run_cases "$@"
