#!/usr/bin/env bash
# The MS-DOS build in Debian's DOSBox, under Xvfb, with its video (ZMBV) and OPL (DRO)
# captures compared with intro-capture's run of the same intro (tools/dosbox-check):
#   sound     a key after about 30 s: every frame up to it identical, the whole run at least
#             99 % identical, the chip writes equal; errorlevel 0 and text mode afterwards
#   silent    the same without a sound card: frames identical, no chip writes
#   no-font   no VELTROK.FNT: it ends at once, errorlevel 0, text mode, no graphics frame
# DOSBox runs at fixed cycles, so its emulated time does not depend on the host's load; the
# key is sent once its capture holds enough frames, and every wait on the wall clock is long.
#   tests/dos/dosbox-test.sh [CASE...]     (default: all three)
# Needs build/ (intro-capture, dosbox-check: scripts/setup.sh) and builds build-dos/ itself
# (DOS_BUILD=DIR tests an INTRO.EXE in DIR instead). Work files go to build-dos-test/.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/packages.sh"
install_packages dosbox-test dosbox xvfb xdotool x11-xkb-utils clang lld || exit 1

capture="$root/build/capture/intro-capture"
check="$root/build/tools/dosbox-check/dosbox-check"
for tool in "$capture" "$check"; do
  [[ -x "$tool" ]] || { echo "dosbox-test: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
if [[ -z "${DOS_BUILD:-}" ]]; then
  "$root/scripts/dos.sh" >/dev/null || exit 1
  DOS_BUILD="$root/build-dos"
fi
work="$root/build-dos-test"
cycles="${DOSBOX_CYCLES:-12000}"
key_after_frames=2100  # 30 s of the intro's graphics mode before the key
rm -rf "$work"
mkdir -p "$work"

# The probe that reports the video mode: a .COM file, loaded at 100h.
clang -m16 -c "$root/tests/dos/getmode.s" -o "$work/getmode.o" &&
  ld.lld -m elf_i386 --oformat binary -Ttext 0x100 -e _start "$work/getmode.o" \
    -o "$work/GETMODE.COM" || exit 1

log() { echo "dosbox-test: $*"; }

# run CASE OPLMODE FONT(yes|no) KEY(yes|no): one run of RUN.BAT in DOSBox, in $work/CASE.
run() {
  local name="$1" oplmode="$2" font="$3" key="$4"
  local dir="$work/$name"
  mkdir -p "$dir/c" "$dir/cap"
  cp "$DOS_BUILD/INTRO.EXE" "$work/GETMODE.COM" "$root/tests/dos/RUN.BAT" "$dir/c/"
  [[ "$font" == yes ]] && cp "$root/assets/VELTROK.FNT" "$dir/c/"
  cat >"$dir/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
captures=$dir/cap
memsize=16
[cpu]
core=normal
cputype=auto
cycles=fixed $cycles
[render]
frameskip=0
aspect=false
scaler=none
[mixer]
nosound=false
[sblaster]
sbtype=none
oplmode=$oplmode
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[autoexec]
mount c "$dir/c"
c:
RUN.BAT
CONF

  exec 5< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$dir/xvfb.log")
  local xvfb_pid=$! display
  read -r -t 30 display <&5 || { log "$name: Xvfb did not start"; return 1; }
  export DISPLAY=":$display"
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy dosbox -conf "$dir/dosbox.conf" \
    >"$dir/dosbox.log" 2>&1 &
  local dosbox_pid=$! window="" i
  for ((i = 0; i < 300; i++)); do
    window="$(xdotool search --class dosbox 2>/dev/null | head -1)"
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  local status=0
  if [[ -z "$window" ]]; then
    log "$name: no DOSBox window"
    status=1
  else
    # Ctrl+Alt+Fn go to DOSBox only without the server's own use of them.
    setxkbmap -option srvrkeys:none
    xdotool windowfocus "$window" 2>/dev/null
    sleep 0.5
    xdotool key ctrl+alt+F5 ctrl+alt+F7  # start the video and the OPL captures
    sleep 1
    xdotool key Return  # the batch file's pause: the intro starts
    if [[ "$key" == yes ]]; then
      local frames=0 avi
      for ((i = 0; i < 1200 && frames < key_after_frames; i++)); do
        sleep 0.5
        avi="$(ls "$dir"/cap/intro_*.avi 2>/dev/null | sort | tail -1)"
        [[ -n "$avi" ]] && frames="$("$check" count "$avi")"
      done
      (( frames >= key_after_frames )) || { log "$name: the capture stopped at $frames frames"; status=1; }
      xdotool key space
    fi
    # The play-out and the batch file's end; the key once more if it went astray.
    for ((i = 0; i < 240; i++)); do
      [[ -f "$dir/c/RESULT.TXT" ]] && break
      sleep 0.5
      [[ "$key" == yes ]] && (( i % 60 == 59 )) && xdotool key space
    done
    sleep 1
    xdotool key ctrl+alt+F5 ctrl+alt+F7  # stop both captures: the files are complete
    sleep 2
  fi
  kill "$dosbox_pid" 2>/dev/null
  wait "$dosbox_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  exec 5<&-
  unset DISPLAY
  return "$status"
}

# The batch file's report: errorlevel 0 and text mode 3.
check_result() {
  local name="$1" result="$work/$1/c/RESULT.TXT"
  if [[ ! -f "$result" ]]; then
    log "$name: FAILED: the intro did not end (no RESULT.TXT)"
    return 1
  fi
  local text
  text="$(tr -d '\r' <"$result" | sed 's/ *$//')"
  if [[ "$text" != $'exit 0\nmode 3' ]]; then
    log "$name: FAILED: the batch file reports: $(echo $text)"
    return 1
  fi
  log "$name: errorlevel 0, text mode 3 afterwards"
}

# The captures in the order they were written (one is open at a time).
avis() { ls -tr "$work/$1"/cap/*.avi 2>/dev/null; }

case_sound() {
  run sound opl2 yes yes || return 1
  check_result sound || return 1
  local report key_at
  report="$("$check" video --capture "$capture" --dir "$root/assets" $(avis sound))"
  local video=$?
  echo "$report" | sed 's/^/dosbox-test: sound: /'
  ((video == 0)) || return 1
  key_at="$(echo "$report" | sed -n 's/^key-at //p')"
  (cd "$work/sound" && "$capture" --quiet --dir "$root/assets" --key-at "$key_at" \
    --vgm reference.vgm) || return 1
  local dro
  dro="$(ls "$work"/sound/cap/*.dro 2>/dev/null | head -1)"
  [[ -n "$dro" ]] || { log "sound: FAILED: no OPL capture"; return 1; }
  "$check" opl --dro "$dro" --vgm "$work/sound/reference.vgm" | sed 's/^/dosbox-test: sound: /'
  return "${PIPESTATUS[0]}"
}

case_silent() {
  run silent none yes yes || return 1
  check_result silent || return 1
  "$check" video --capture "$capture" --dir "$root/assets" --no-sound-card $(avis silent) |
    sed 's/^/dosbox-test: silent: /'
  ((PIPESTATUS[0] == 0)) || return 1
  local dro
  dro="$(ls "$work"/silent/cap/*.dro 2>/dev/null | head -1)"
  if [[ -n "$dro" ]]; then
    "$check" opl --dro "$dro" --silent | sed 's/^/dosbox-test: silent: /'
    return "${PIPESTATUS[0]}"
  fi
  log "silent: no OPL capture was written (no chip)"
}

case_no_font() {
  run no-font opl2 no no || return 1
  check_result no-font || return 1
  "$check" video --text-only $(avis no-font) | sed 's/^/dosbox-test: no-font: /'
  return "${PIPESTATUS[0]}"
}

cases=("$@")
((${#cases[@]})) || cases=(sound silent no-font)
status=0
for c in "${cases[@]}"; do
  if "case_${c//-/_}"; then
    log "$c: passed"
  else
    log "$c: FAILED"
    status=1
  fi
done
exit "$status"
