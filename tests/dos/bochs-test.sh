#!/usr/bin/env bash
# The MS-DOS build in Debian's Bochs, which, unlike DOSBox, keeps real mode's 64 KB segment
# limits: an access past a limit is a fault. Bochs boots a floppy of our own
# (tests/dos/bochs-boot.s) that loads a small resident "DOS services" stub
# (tests/dos/bochs-stub.s), INTRO.EXE and VELTROK.FNT; the stub starts the executable as DOS
# would and reports through Bochs's port E9h console.
#   flat      a key after KEY_AFTER frames: the intro polls the keyboard that often, runs at
#             the VGA's frame rate, plays out (its 133 frames) and exits with errorlevel 0
#             in text mode 3, its DOS block freed, with no fault
#   reset     the same with the stub giving DS, ES, FS and GS 64 KB limits again inside
#             every interrupt 21h and 16h call, as a memory manager may: the intro must set
#             up its 4 GB limits again after each call
#   no-font   no VELTROK.FNT: it ends at once, errorlevel 0, text mode 3, no key poll
#   tick-reset  as flat, with the 64 KB limits given back at every timer tick, inside the
#             hardware interrupt: the general protection fault that follows is taken and
#             flat real mode set up again
#   break     as flat, the key being Ctrl+Break with BREAK=ON: DOS calls interrupt 23h in
#             the next DOS call (the font's free, in the graphics mode); the intro still
#             ends in text mode 3 with errorlevel 0
#   dirty     the memory past the load module not zero, as DOS leaves it: the VGA's planes
#             at the first key poll hold what they hold with zeroed memory
#   high-esp  ESP's top half not zero at the start: no fault, the intro runs
#   low-blocks  the font's DOS block below the image, reached through offsets that wrap at
#             4 GB: the planes as with the block above it
#   cpu-286   FLAGS bits 12-15 always clear, as an 80286 gives them: refused with
#             "This intro needs a 386 or better." and errorlevel 1
#   cpu-8086  bits 12-15 always set, as an 8086 gives them: the same
#   unpacked  as flat, with the executable as it is before packing (UNPACKED_BUILD, by
#             default build-dos-obj/unpacked, which scripts/dos.sh makes)
#   cpu-286-unpacked, cpu-8086-unpacked  cpu-286 and cpu-8086 with it
# The packed executable's unpacker checks the processor first, with the program's message;
# the cpu cases above see that check.
#   unpacker  the unpacker on the packer's test inputs: each packed as the data of a small
#             program that prints their hash (needs build/, scripts/setup.sh)
#   unpack-time  not a test and not run by default: the instructions from the start to the
#             first DOS call of each executable (scripts/dos-bench.sh)
# Every run also checks that interrupt vector 0Dh is as the stub left it at the exit.
# Bochs runs at a fixed number of instructions a second with its clock following them, so
# its emulated time does not depend on the host's load; the wall-clock limit is generous.
#   tests/dos/bochs-test.sh [CASE...]      (default: all of them)
# Builds build-dos/ itself; DOS_BUILD=DIR tests DIR/INTRO.EXE instead. Work files go to
# build-dos-bochs/.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/tests/dos/cases.sh"
install_packages bochs-test bochs bochs-term bochsbios vgabios clang lld ncurses-base || exit 1

if [[ -z "${DOS_BUILD:-}" ]]; then
  "$root/scripts/dos.sh" >/dev/null || exit 1
  DOS_BUILD="$root/build-dos"
fi
work="$root/build-dos-bochs"
key_after=400      # key polls (main-loop frames) before the key
ips=20000000       # emulated instructions a second: a fast 486
frame_rate=70      # the intro's 400-line mode, in frames a second
playout_frames=133 # the intro's frames after the key
wall_limit=300     # seconds of the host's time for one run
rm -rf "$work"
mkdir -p "$work"

log() { echo "bochs-test: $*"; }

# assemble OUT SOURCE ADDRESS NAME=VALUE...: a flat binary linked at ADDRESS.
assemble() {
  local out="$1" source="$2" address="$3" defs=() d
  shift 3
  for d in "$@"; do defs+=("-Wa,-defsym,$d"); done
  clang -m16 -c "${defs[@]}" "$root/tests/dos/$source" -o "$out.o" &&
    ld.lld -m elf_i386 --oformat binary -Ttext "$address" -e _start "$out.o" -o "$out"
}

sectors() { echo $((($(stat -c %s "$1") + 511) / 512)); }

# floppy DIR FONT KEY_AFTER RESET_LIMITS [NAME=VALUE...]: DIR/floppy.img, boot sector,
# stub (with the further settings NAME=VALUE, bochs-stub.s), INTRO.EXE and, when FONT is
# yes, VELTROK.FNT.
floppy() {
  local dir="$1" font="$2" key="$3" reset="$4"
  shift 4
  local exe="$DOS_BUILD/INTRO.EXE" fnt="$DOS_BUILD/VELTROK.FNT" font_bytes=0 font_sectors=0
  if [[ "$font" == yes ]]; then
    font_bytes="$(stat -c %s "$fnt")"
    font_sectors="$(sectors "$fnt")"
  fi
  assemble "$dir/stub.bin" bochs-stub.s 0 "EXE_BYTES=$(stat -c %s "$exe")" \
    "FONT_BYTES=$font_bytes" "KEY_AFTER=$key" "RESET_LIMITS=$reset" "$@" || return 1
  local stub_sectors exe_sectors
  stub_sectors="$(sectors "$dir/stub.bin")"
  exe_sectors="$(sectors "$exe")"
  assemble "$dir/boot.bin" bochs-boot.s 0x7C00 "STUB_SECTORS=$stub_sectors" \
    "EXE_SECTORS=$exe_sectors" "FONT_SECTORS=$font_sectors" || return 1
  local img="$dir/floppy.img"
  truncate -s 1474560 "$img" &&
    dd if="$dir/boot.bin" of="$img" conv=notrunc status=none &&
    dd if="$dir/stub.bin" of="$img" bs=512 seek=1 conv=notrunc status=none &&
    dd if="$exe" of="$img" bs=512 seek=$((1 + stub_sectors)) conv=notrunc status=none || return 1
  if [[ "$font" == yes ]]; then
    dd if="$fnt" of="$img" bs=512 seek=$((1 + stub_sectors + exe_sectors)) conv=notrunc \
      status=none || return 1
  fi
}

# bochs_run DIR [COMMANDS]: boots DIR/floppy.img; the E9h console's lines in
# DIR/console.txt, Bochs's log in DIR/bochs.log. The stub ends the run on the magic
# breakpoint, where Bochs's debugger reads "quit"; any other end (a triple fault, a panic) is
# the run's failure. COMMANDS are the debugger's instead ("c" runs the machine up to the
# next stop).
bochs_run() {
  local dir="$1" commands="${2:-c quit}"
  cat >"$dir/bochsrc" <<EOF
megs: 16
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
floppya: 1_44="$dir/floppy.img", status=inserted
boot: floppy
cpu: count=1, ips=$ips, reset_on_triple_fault=0
clock: sync=none, time0=946681200
display_library: term
port_e9_hack: enabled=1
magic_break: enabled=1
speaker: enabled=0
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
mouse: enabled=0
log: $dir/bochs.log
panic: action=fatal
error: action=report
info: action=report
debug: action=ignore
EOF
  # Debian's Bochs comes with its debugger: "c" runs the machine, "quit" ends it at the
  # first stop.
  printf '%s\n' $commands >"$dir/commands"
  (cd "$dir" && TERM=xterm setsid timeout "$wall_limit" bochs -q -f "$dir/bochsrc" \
    -rc "$dir/commands" </dev/null >"$dir/stdout.txt" 2>"$dir/stderr.txt")
  local status=$?
  grep '^stub: ' "$dir/stdout.txt" | tr -d '\r' >"$dir/console.txt"
  sed "s/^/bochs-test: $(basename "$dir"): /" "$dir/console.txt"
  ((status == 124)) && { log "$(basename "$dir"): Bochs did not end in ${wall_limit} s"; return 1; }
  if ((status != 0)) || ! grep -q '^(0) Magic breakpoint' "$dir/stdout.txt"; then
    log "$(basename "$dir"): Bochs ended (status $status) otherwise than at the stub's end:"
    grep -E '^[0-9]+[pe]\[' "$dir/bochs.log" | tail -5 | sed 's/^/bochs-test:   /'
    return 1
  fi
}

# The value of the console's line "stub: NAME VALUE".
reported() { sed -n "s/^stub: $2 //p" "$1/console.txt" | tail -1; }

# expect DIR NAME VALUE: the console's line must say so.
expect() {
  local value
  value="$(reported "$1" "$2")"
  if [[ "$value" != "$3" ]]; then
    log "$(basename "$1"): $2 is '${value}', not '$3'"
    return 1
  fi
}

# check DIR KEY_AFTER: what every case must show.
check() {
  local dir="$1" key="$2" name status=0
  name="$(basename "$dir")"
  grep -q '^stub: starting INTRO.EXE' "$dir/console.txt" || {
    log "$name: the stub did not start INTRO.EXE"
    return 1
  }
  if grep -qE '^stub: (FAULT|interrupt 21h function not answered)' "$dir/console.txt"; then
    log "$name: the run ended on a fault or a DOS call the stub does not answer"
    return 1
  fi
  grep -q '^stub: end$' "$dir/console.txt" || { log "$name: the intro did not exit"; return 1; }
  expect "$dir" exit 0 || status=1
  expect "$dir" mode 3 || status=1
  expect "$dir" "key polls" "$key" || status=1
  expect "$dir" "blocks left" 0 || status=1
  expect "$dir" "vector 0Dh" restored || status=1
  return "$status"
}

# refused DIR LINE: the intro printed LINE and ended with errorlevel 1 before any key poll,
# in text mode 3.
refused() {
  local dir="$1" name status=0
  name="$(basename "$dir")"
  grep -q '^stub: FAULT' "$dir/console.txt" && { log "$name: the run ended on a fault"; return 1; }
  grep -q '^stub: end$' "$dir/console.txt" || { log "$name: the intro did not exit"; return 1; }
  expect "$dir" printed: "$2" || status=1
  expect "$dir" exit 1 || status=1
  expect "$dir" mode 3 || status=1
  expect "$dir" "key polls" 0 || status=1
  expect "$dir" "vector 0Dh" restored || status=1
  return "$status"
}

# one NAME FONT KEY_AFTER RESET_LIMITS [NAME=VALUE...]: one run in $work/NAME.
one() {
  local dir="$work/$1"
  shift
  mkdir -p "$dir"
  floppy "$dir" "$@" && bochs_run "$dir"
}

# same_planes NAME: the planes' hash of run NAME equals the clean run's (made once).
same_planes() {
  if [[ ! -f "$work/clean/console.txt" ]]; then
    one clean yes 2 0 HASH_POLL=1 && check "$work/clean" 2 || return 1
  fi
  local want got
  want="$(reported "$work/clean" "planes hash")"
  got="$(reported "$work/$1" "planes hash")"
  log "$1: planes hash $got at the first key poll (zeroed memory, the block above: $want)"
  [[ -n "$want" && "$got" == "$want" ]] || { log "$1: the planes differ"; return 1; }
}

# frame_rate_of DIR WHAT FRAMES NAME: FRAMES frames took the timer ticks that the console's
# line NAME gives; they must have come at the VGA's frame rate (the intro waits for each
# vertical retrace), within 5 %.
frame_rate_of() {
  local dir="$1" what="$2" frames="$3" ticks rate
  ticks="$(reported "$dir" "$4")"
  [[ "$ticks" =~ ^[0-9]+$ ]] || { log "$(basename "$dir"): no timer ticks for $what"; return 1; }
  if ((ticks == 0)); then
    log "$(basename "$dir"): $what: $frames frames in no timer tick: not ${frame_rate} a second"
    return 1
  fi
  # frames a second = frames / (ticks / 18.2065), in hundredths
  rate=$((frames * 1820650 / (ticks * 1000)))
  log "$(basename "$dir"): $what: $frames frames in $ticks timer ticks," \
    "$((rate / 100)).$(printf %02d $((rate % 100))) frames a second"
  if ((rate < frame_rate * 95 || rate > frame_rate * 105)); then
    log "$(basename "$dir"): $what: not ${frame_rate} frames a second"
    return 1
  fi
}

# check_timing DIR: the main loop from the first key poll to the key (KEY_AFTER - 1
# frames), and the play-out from the key to the exit.
check_timing() {
  frame_rate_of "$1" "main loop" $((key_after - 1)) "poll ticks" &&
    frame_rate_of "$1" "play-out" "$playout_frames" "play-out ticks"
}

case_flat() {
  mkdir -p "$work/flat"
  floppy "$work/flat" yes "$key_after" 0 && bochs_run "$work/flat" &&
    check "$work/flat" "$key_after" && check_timing "$work/flat"
}

case_reset() {
  mkdir -p "$work/reset"
  floppy "$work/reset" yes "$key_after" 1 && bochs_run "$work/reset" &&
    check "$work/reset" "$key_after" && check_timing "$work/reset"
}

case_no_font() {
  mkdir -p "$work/no-font"
  floppy "$work/no-font" no 0 0 && bochs_run "$work/no-font" && check "$work/no-font" 0
}

case_tick_reset() {
  one tick-reset yes "$key_after" 0 TICK_RESET=1 && check "$work/tick-reset" "$key_after" &&
    check_timing "$work/tick-reset"
}

case_break() {
  one break yes "$key_after" 0 BREAK_KEY=1 || return 1
  grep -q '^stub: break to the program$' "$work/break/console.txt" || {
    log "break: no DOS call after the key: interrupt 23h was never called"
    return 1
  }
  check "$work/break" "$key_after"
}

case_dirty() {
  one dirty yes 2 0 DIRTY=1 HASH_POLL=1 && check "$work/dirty" 2 && same_planes dirty
}

case_high_esp() {
  one high-esp yes 2 0 HIGH_ESP=1 && check "$work/high-esp" 2
}

case_low_blocks() {
  one low-blocks yes 2 0 LOW_BLOCKS=1 HASH_POLL=1 && check "$work/low-blocks" 2 &&
    same_planes low-blocks
}

case_cpu_286() {
  one cpu-286 yes 2 0 FORCE_FLAGS=1 && refused "$work/cpu-286" "This intro needs a 386 or better."
}

case_cpu_8086() {
  one cpu-8086 yes 2 0 FORCE_FLAGS=2 && refused "$work/cpu-8086" "This intro needs a 386 or better."
}

# The unpacked executable (UNPACKED_BUILD, build-dos-obj/unpacked by default) as flat, and
# its own check of the processor (in the packed one the unpacker's comes first).
unpacked_build="${UNPACKED_BUILD:-$root/build-dos-obj/unpacked}"
case_unpacked() {
  mkdir -p "$work/unpacked"
  DOS_BUILD="$unpacked_build" floppy "$work/unpacked" yes "$key_after" 0 &&
    bochs_run "$work/unpacked" && check "$work/unpacked" "$key_after" &&
    check_timing "$work/unpacked"
}
case_cpu_286_unpacked() {
  DOS_BUILD="$unpacked_build" one cpu-286-unpacked yes 2 0 FORCE_FLAGS=1 &&
    refused "$work/cpu-286-unpacked" "This intro needs a 386 or better."
}
case_cpu_8086_unpacked() {
  DOS_BUILD="$unpacked_build" one cpu-8086-unpacked yes 2 0 FORCE_FLAGS=2 &&
    refused "$work/cpu-8086-unpacked" "This intro needs a 386 or better."
}

# The unpacker on the packer's test inputs (tests/dospack/cases.h): each is the data of a
# small program (unpack-check.s) that prints their hash; packed by the build's dospack, it
# must print the same hash as the data had before packing.
case_unpacker() {
  local inputs="$root/build/tests/dospack/dospack_inputs" objects="$root/build-dos-obj/dos"
  local dir="$work/unpacker" txt n name want status=0
  [[ -x "$inputs" ]] || { log "unpacker: $inputs is missing (run scripts/setup.sh)"; return 1; }
  mkdir -p "$dir/inputs"
  assemble "$dir/check.bin" unpack-check.s 0 && "$inputs" "$dir/check.bin" "$dir/inputs" || return 1
  for txt in "$dir"/inputs/*.TXT; do
    n="$(basename "$txt" .TXT)"
    name="$(sed -n 1p "$txt")"
    want="$(sed -n 2p "$txt")"
    mkdir -p "$dir/$n"
    "$objects/dospack" "$objects/unpack.bin" "$dir/inputs/$n.EXE" "$dir/$n/INTRO.EXE" &&
      DOS_BUILD="$dir/$n" floppy "$dir/$n" no 0 0 && bochs_run "$dir/$n" >/dev/null || {
      log "unpacker: $name: the run failed"
      status=1
      continue
    }
    if expect "$dir/$n" printed: "$want" && expect "$dir/$n" exit 0; then
      log "unpacker: $name: $(stat -c %s "$dir/$n/INTRO.EXE") bytes packed, unpacked as it was"
    else
      log "unpacker: $name: not unpacked as it was"
      status=1
    fi
  done
  return "$status"
}

# Not a test but a measurement (scripts/dos-bench.sh): the instructions from the program's
# start to its first DOS call, for the packed and the unpacked executable; the difference
# is the unpacking's.
case_unpack_time() {
  local name build dir count
  for name in packed unpacked; do
    build="$DOS_BUILD"
    [[ "$name" == unpacked ]] && build="$unpacked_build"
    dir="$work/time-$name"
    mkdir -p "$dir"
    DOS_BUILD="$build" floppy "$dir" yes 0 0 TIME_BREAKS=1 &&
      bochs_run "$dir" "c ptime c ptime quit" || return 1
    read -r -a count <<<"$(grep -oE '^ptime: [0-9]+' "$dir/stdout.txt" | awk '{print $2}' | tr '\n' ' ')"
    if ((${#count[@]} != 2)); then
      log "$name: the debugger did not stop at the program's start and its first DOS call"
      return 1
    fi
    log "$name: $((count[1] - count[0])) instructions from the start to the first DOS call"
  done
}

default_cases=(flat reset no-font tick-reset break dirty high-esp low-blocks cpu-286 cpu-8086
  unpacked cpu-286-unpacked cpu-8086-unpacked unpacker)
run_cases "$@"
