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
# Builds build-dos/ itself; DOS_BUILD=DIR tests DIR/INTRO.EXE instead. Work files go to
# build-dos-qemu/.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/tests/dos/cases.sh"
install_packages qemu-v86-test qemu-system-x86 clang lld || exit 1

if [[ -z "${DOS_BUILD:-}" ]]; then
  "$root/scripts/dos.sh" >/dev/null || exit 1
  DOS_BUILD="$root/build-dos"
fi
work="$root/build-dos-qemu"
wall_limit=60  # seconds of the host's time for one run; a run takes well under one
rm -rf "$work"
mkdir -p "$work"

log() { echo "qemu-v86-test: $*"; }

# assemble OUT SOURCE ADDRESS NAME=VALUE...: a flat binary linked at ADDRESS.
assemble() {
  local out="$1" source="$2" address="$3" defs=() d
  shift 3
  for d in "$@"; do defs+=("-Wa,-defsym,$d"); done
  clang -m16 -c "${defs[@]}" "$root/tests/dos/$source" -o "$out.o" &&
    ld.lld -m elf_i386 --oformat binary -Ttext "$address" -e _start "$out.o" -o "$out"
}

sectors() { echo $((($(stat -c %s "$1") + 511) / 512)); }

# run DIR KIND: the floppy, then QEMU; the console's lines in DIR/console.txt.
run() {
  local dir="$1" exe="$DOS_BUILD/INTRO.EXE"
  mkdir -p "$dir"
  assemble "$dir/monitor.bin" v86-monitor.s 0 "KIND=$2" || return 1
  local monitor_sectors
  monitor_sectors="$(sectors "$dir/monitor.bin")"
  assemble "$dir/boot.bin" bochs-boot.s 0x7C00 "STUB_SECTORS=$monitor_sectors" \
    "EXE_SECTORS=$(sectors "$exe")" FONT_SECTORS=0 || return 1
  truncate -s 1474560 "$dir/floppy.img" &&
    dd if="$dir/boot.bin" of="$dir/floppy.img" conv=notrunc status=none &&
    dd if="$dir/monitor.bin" of="$dir/floppy.img" bs=512 seek=1 conv=notrunc status=none &&
    dd if="$exe" of="$dir/floppy.img" bs=512 seek=$((1 + monitor_sectors)) conv=notrunc \
      status=none || return 1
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
