#!/usr/bin/env bash
# The MS-DOS build in Debian's DOSBox, under Xvfb, with its video (ZMBV) and OPL (DRO)
# captures compared with intro-capture's run of the same intro (tools/dosbox-check):
#   sound     a key after 30 s: every frame up to it identical, the whole run at least 99 %
#             identical, the chip writes equal; errorlevel 0 and text mode afterwards
#   silent    the same without a sound card: frames identical, no chip writes
#   no-font   no VELTROK.FNT: it ends at once (no key), errorlevel 0, text mode, and no
#             graphics frame is ever shown
# DOSBox runs at fixed cycles, so that its emulated time does not depend on the host's load;
# the key is sent once its capture holds enough frames, and every wait on the wall clock is
# long (tests/dos/dosbox-run.sh).
#   tests/dos/dosbox-test.sh [CASE...]     (default: all three)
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
dro() { ls "$work/$1"/cap/*.dro 2>/dev/null | head -1; }
quote() { sed "s/^/dosbox-test: $1: /"; }

case_sound() {
  run sound opl2 yes "key:$key_after" || return 1
  check_result sound || return 1
  local report status key_at
  report="$("$check" video --capture "$capture" --dir "$font_dir" $(avis sound))"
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
  "$check" video --capture "$capture" --dir "$font_dir" --no-sound-card $(avis silent) |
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

default_cases=(sound silent no-font)
run_cases "$@"
