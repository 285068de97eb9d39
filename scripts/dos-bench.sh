#!/usr/bin/env bash
# Benchmark of the MS-DOS build: the lowest DOSBox `cycles=fixed` at which the intro misses
# no vertical retrace over a whole pass of its text (4000 frames, about 57 s, with the sound
# card), found by bisection; the packed and the unpacked executable's sizes, with `xz -9` of
# the unpacked one beside them; and the unpacking's time, as the instructions that Bochs
# counts from the start to the first DOS call, packed less unpacked
# (tests/dos/bochs-test.sh unpack-time). A missed retrace puts every later frame one step
# behind intro-capture's, so a run passes if all its frames are identical.
#   scripts/dos-bench.sh [LOW HIGH]     cycles known to miss and not to miss (1000 3000)
# Each step is one DOSBox run of about a minute (tests/dos/dosbox-run.sh). Needs build/
# (scripts/setup.sh); builds build-dos/. Work files go to build-dos-bench/.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/tests/dos/dosbox-run.sh"
install_packages dos-bench dosbox xvfb xdotool x11-xkb-utils clang lld xz-utils || exit 1

dosbox_tools dos-bench || exit 1
"$root/scripts/dos.sh" >/dev/null || exit 1
work="$root/build-dos-bench"
rm -rf "$work"
mkdir -p "$work"
dosbox_probes "$work" || exit 1
frames=4000  # the start-up (about 121 frames) and one pass of the text (3858)
step=100     # the bisection's resolution in cycles

# keeps_up CYCLES: true if no retrace is missed at CYCLES.
keeps_up() {
  local dir="$work/cycles-$1"
  dosbox_run "$dir" "$root/build-dos/INTRO.EXE" opl2 "$1" yes "frames:$frames" || exit 1
  local avis
  avis="$(ls -tr "$dir"/cap/intro_*.avi)"
  "$check" video --no-key --min-frames "$frames" --capture "$capture" --dir "$root/assets" \
    $avis >"$dir/report.txt"
  local status=$?
  echo "dos-bench: cycles=fixed $1: $(grep -E '^(identical|FAILED)' "$dir/report.txt" | tr '\n' ' ')"
  return "$status"
}

low="${1:-1000}" high="${2:-3000}"
keeps_up "$high" || { echo "dos-bench: even $high cycles miss a retrace" >&2; exit 1; }
while ((high - low > step)); do
  mid=$(((low + high) / 2 / step * step))
  ((mid > low)) || mid=$((low + step))
  if keeps_up "$mid"; then high=$mid; else low=$mid; fi
done
echo "dos-bench: lowest cycles=fixed with no missed retrace: $high (misses at $low)"

kb() { awk "BEGIN { printf \"%.1f\", $1 / 1024 }"; }
packed="$(stat -c %s "$root/build-dos/INTRO.EXE")"
unpacked="$(stat -c %s "$root/build-dos-obj/unpacked/INTRO.EXE")"
xz_bytes="$(xz -9 -c "$root/build-dos-obj/unpacked/INTRO.EXE" | wc -c)"
echo "dos-bench: INTRO.EXE packed: $packed bytes ($(kb "$packed") KB), unpacked: $unpacked" \
  "bytes; xz -9 of the unpacked: $xz_bytes bytes (packed/xz" \
  "$(awk "BEGIN { printf \"%.3f\", $packed / $xz_bytes }"))"

# The unpacking: Bochs runs 20 million instructions a second; a 386SX-16 about 2.5 million.
times="$("$root/tests/dos/bochs-test.sh" unpack-time)" || { echo "$times" >&2; exit 1; }
count() { echo "$times" | sed -n "s/^bochs-test: $1: \([0-9]*\) instructions.*/\1/p"; }
instructions=$(($(count packed) - $(count unpacked)))
echo "dos-bench: unpacking: $instructions instructions: $(awk "BEGIN { printf \"%.0f\", \
  $instructions / 20000 }") ms in Bochs, about $(awk "BEGIN { printf \"%.0f\", \
  $instructions / 2500 }") ms at 2.5 million a second (a 386SX-16)"
