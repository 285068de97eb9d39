#!/usr/bin/env bash
# The MS-DOS build in Debian's DOSBox, under Xvfb, with its video (ZMBV) and OPL (DRO)
# captures compared with intro-capture's run of the same intro (tools/dosbox-check):
#   sound     a key after 30 s: every frame up to it identical, the whole run at least 99 %
#             identical, the chip writes equal; errorlevel 0 and text mode afterwards
#   silent    the same without a sound card: frames identical, no chip writes
#   no-font   no VELTROK.FNT: it ends at once (no key), errorlevel 0, text mode, and no
#             graphics frame is ever shown
#   no-vga    on DOSBox's machines without a VGA (hercules, cga, ega, tandy), with a key
#             waiting: the one line "This intro needs a VGA." and errorlevel 1
#   view      scripts/dosbox.sh under Xvfb: the intro's picture in a 640x480 window (4:3,
#             not the 640x400 of its pixels), and DOSBox gone within 30 s of a key
#   vga       on its VGA machines (vgaonly and the SVGA ones), with a key waiting: no line,
#             errorlevel 0 and text mode 3 after the intro's start and play-out
# DOSBox runs at fixed cycles, so that its emulated time does not depend on the host's load;
# the key is sent once its capture holds enough frames, and every wait on the wall clock is
# long (tests/dos/dosbox-run.sh).
#   tests/dos/dosbox-test.sh [CASE...]     (default: all of them)
# Needs build/ (intro-capture, dosbox-check: scripts/setup.sh) and builds build-dos/ itself;
# DOS_BUILD=DIR tests DIR/INTRO.EXE instead, DOS_CAPTURE=FILE compares it with that
# intro-capture and DOS_FONT=FILE gives both that font (a made intro's). Work files go to
# build-dos-test/, or DOS_TEST_WORK.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/tests/dos/cases.sh"
source "$root/tests/dos/dosbox-run.sh"
install_packages dosbox-test dosbox xvfb xdotool x11-xkb-utils clang lld || exit 1

dosbox_tools dosbox-test || exit 1
if [[ -z "${DOS_BUILD:-}" ]]; then
  "$root/scripts/dos.sh" >/dev/null || exit 1
  DOS_BUILD="$root/build-dos"
fi
work="${DOS_TEST_WORK:-$root/build-dos-test}"
font_dir="$(dirname "${DOS_FONT:-$root/assets/VELTROK.FNT}")"
cycles="${DOSBOX_CYCLES:-12000}"
key_after=2100  # frames of the intro's graphics mode before the key: 30 s
rm -rf "$work"
mkdir -p "$work"
dosbox_probes "$work" || exit 1

log() { echo "dosbox-test: $*"; }

# run CASE OPLMODE FONT ACTION (see dosbox_run)
run() { dosbox_run "$work/$1" "$DOS_BUILD/INTRO.EXE" "$2" "$cycles" "$3" "$4"; }

# The batch file's report: errorlevel 0 and text mode 3.
check_result() {
  local name="$1" result="$work/$1/c/RESULT.TXT" text
  [[ -f "$result" ]] || { log "$name: the intro did not end (no RESULT.TXT)"; return 1; }
  text="$(tr -d '\r' <"$result" | sed 's/ *$//' | tr '\n' ',')"
  if [[ "$text" != "exit 0,mode 3," ]]; then
    log "$name: the batch file reports: $text"
    return 1
  fi
  log "$name: errorlevel 0, text mode 3 afterwards"
}

# The captures in the order they were written (one is open at a time).
avis() { ls -tr "$work/$1"/cap/*.avi 2>/dev/null; }
# The intro's own (DOSBox names a capture after the program running when it starts it; the
# prompt's text mode is 640x400 too).
intro_avis() { ls -tr "$work/$1"/cap/intro_*.avi 2>/dev/null; }
dro() { ls "$work/$1"/cap/*.dro 2>/dev/null | head -1; }
quote() { sed "s/^/dosbox-test: $1: /"; }

case_sound() {
  run sound opl2 yes "key:$key_after" || return 1
  check_result sound || return 1
  local report status key_at
  report="$("$check" video --capture "$capture" --dir "$font_dir" $(intro_avis sound))"
  status=$?
  echo "$report" | quote sound
  ((status == 0)) || return 1
  key_at="$(echo "$report" | sed -n 's/^key-at //p')"
  "$capture" --quiet --dir "$font_dir" --key-at "$key_at" \
    --vgm "$work/sound/reference.vgm" || return 1
  [[ -n "$(dro sound)" ]] || { log "sound: no OPL capture"; return 1; }
  "$check" opl --dro "$(dro sound)" --vgm "$work/sound/reference.vgm" | quote sound
  return "${PIPESTATUS[0]}"
}

case_silent() {
  run silent none yes "key:$key_after" || return 1
  check_result silent || return 1
  "$check" video --capture "$capture" --dir "$font_dir" --no-sound-card $(intro_avis silent) |
    quote silent
  ((PIPESTATUS[0] == 0)) || return 1
  if [[ -n "$(dro silent)" ]]; then
    "$check" opl --dro "$(dro silent)" --silent | quote silent
    return "${PIPESTATUS[0]}"
  fi
  log "silent: no OPL capture was written: no chip was played"
}

case_no_font() {
  run no-font opl2 no wait || return 1
  check_result no-font || return 1
  "$check" video --text-only $(avis no-font) | quote no-font
  return "${PIPESTATUS[0]}"
}

# on_machine DIR MACHINE: one headless run of tests/dos/MACHINE.BAT with the intro and its
# font on DOSBox's machine=MACHINE (no window, no captures); DOSBox ends with the batch.
# DIR/c/OUTPUT.TXT has what the intro printed, DIR/c/RESULT.TXT its errorlevel and the mode.
on_machine() {
  local dir="$1" machine="$2"
  rm -rf "$dir"
  mkdir -p "$dir/c"
  cp "$DOS_BUILD/INTRO.EXE" "${DOS_FONT:-$root/assets/VELTROK.FNT}" \
    "$DOSBOX_PROBES/GETMODE.COM" "$DOSBOX_PROBES/KEYIN.COM" "$root/tests/dos/MACHINE.BAT" \
    "$dir/c/"
  cat >"$dir/dosbox.conf" <<CONF
[dosbox]
machine=$machine
memsize=16
[cpu]
core=normal
cycles=fixed $cycles
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[autoexec]
mount c "$dir/c"
c:
MACHINE.BAT
CONF
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$dir/dosbox.conf" \
    </dev/null >"$dir/dosbox.log" 2>&1
  (($? == 124)) && { log "$(basename "$dir"): DOSBox did not end within 60 s"; return 1; }
  return 0
}

# machines WANT-OUTPUT WANT-RESULT MACHINE...: the runs, at once; each must have printed
# WANT-OUTPUT and leave a RESULT.TXT (its lines joined by commas) that matches the pattern
# WANT-RESULT.
machines() {
  local output="$1" result="$2" m status=0 pids=()
  shift 2
  for m in "$@"; do
    on_machine "$work/machine-$m" "$m" &
    pids+=($!)
  done
  for m in "${pids[@]}"; do wait "$m" || status=1; done
  for m in "$@"; do
    local c="$work/machine-$m/c" got_output got_result
    got_output="$(tr -d '\r' 2>/dev/null <"$c/OUTPUT.TXT")"
    got_result="$(tr -d '\r' 2>/dev/null <"$c/RESULT.TXT" | sed 's/ *$//' | tr '\n' ',')"
    # shellcheck disable=SC2053 # a pattern
    if [[ "$got_output" == "$output" && "$got_result" == $result ]]; then
      log "machine=$m: ${output:+\"$output\", }$got_result"
    else
      log "machine=$m: printed \"$got_output\", reports \"$got_result\"; not \"$output\", $result"
      status=1
    fi
  done
  return "$status"
}

case_no_vga() {
  # The mode is the prompt's: 7 on the Hercules card, 3 on the others.
  machines "This intro needs a VGA." "exit 1,mode *" hercules cga ega tandy
}

case_vga() {
  machines "" "exit 0,mode 3," vgaonly svga_s3 svga_et3000 svga_et4000 svga_paradise \
    vesa_nolfb vesa_oldvbe
}

case_view() {
  local dir="$work/view" xvfb_pid i window="" size="" status=0
  mkdir -p "$dir/home"
  dosbox_display "$dir" || return 1
  # DOSBox's own settings go to a home of its own.
  HOME="$dir/home" SDL_AUDIODRIVER=dummy "$root/scripts/dosbox.sh" >"$dir/dosbox.log" 2>&1 &
  local pid=$!
  for ((i = 0; i < 200; i++)); do
    window="$(xdotool search --class dosbox 2>/dev/null | head -1)"
    if [[ -n "$window" ]]; then
      size="$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Geometry: //p')"
      [[ "$size" == 640x480 ]] && break
    fi
    sleep 0.1
  done
  if [[ "$size" == 640x480 ]]; then
    log "view: the intro's picture in a window of $size"
    xdotool windowfocus "$window" 2>/dev/null
    xdotool key space
    for ((i = 0; i < 300; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && { log "view: DOSBox still there 30 s after the key"; status=1; }
  else
    log "view: the window is ${size:-not there}, not 640x480, after 20 s"
    status=1
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  unset DISPLAY
  return "$status"
}

default_cases=(sound silent no-font view no-vga vga)
run_cases "$@"
