# Sourced by tests/dos/dosbox-test.sh and scripts/dos-bench.sh: one run of the MS-DOS build
# in DOSBox under its own Xvfb, with DOSBox's video and OPL captures.
#
#   dosbox_tools WHO                 finds intro-capture and dosbox-check in build/
#   dosbox_probes WORK               assembles GETMODE.COM, FLUSHKEYS.COM and KEYIN.COM into
#                                    WORK
#   dosbox_run DIR INTRO OPLMODE CYCLES FONT ACTION
# runs tests/dos/RUN.BAT with INTRO (an INTRO.EXE) on drive C (DIR/c), captures into DIR/cap,
# at `cycles=fixed CYCLES`, with `oplmode=OPLMODE` (opl2, or none: no sound card), with the
# font if FONT is yes. ACTION is
#   key:N     a key once the intro's capture holds N frames; then wait for the batch's end
#   wait      no key: wait for the batch's end
#   frames:N  no key: stop once the intro's capture holds N frames
# The batch's end is DIR/c/RESULT.TXT (errorlevel and video mode). Needs $check (the
# dosbox-check program) and the probes in $DOSBOX_PROBES. Returns non-zero when DOSBox did
# not start or its captures could not be started (after three tries) or ACTION timed out.

dosbox_log() { echo "dosbox: $*" >&2; }

# dosbox_tools WHO: sets $capture (intro-capture: $DOS_CAPTURE, else build/'s) and $check
# (dosbox-check) from build/, or says which is missing (as WHO) and returns non-zero.
dosbox_tools() {
  local root tool
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  capture="${DOS_CAPTURE:-$root/build/capture/intro-capture}"
  check="$root/build/tools/dosbox-check/dosbox-check"
  for tool in "$capture" "$check"; do
    [[ -x "$tool" ]] || { echo "$1: $tool is missing (run scripts/setup.sh)" >&2; return 1; }
  done
}

dosbox_probes() {
  local work="$1" root p
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  for p in getmode flushkeys keyin; do
    clang -m16 -c "$root/tests/dos/$p.s" -o "$work/$p.o" &&
      ld.lld -m elf_i386 --oformat binary -Ttext 0x100 -e _start "$work/$p.o" \
        -o "$work/${p^^}.COM" || return 1
  done
  DOSBOX_PROBES="$work"
}

# The capture file the intro's graphics frames go to (the newest of the intro's files).
dosbox_intro_frames() {
  local avi
  avi="$(ls "$1"/cap/intro_*.avi 2>/dev/null | sort | tail -1)"
  if [[ -n "$avi" ]]; then "$check" count "$avi"; else echo 0; fi
}

# dosbox_stall: seconds without a new frame after which a run has failed.
dosbox_stall=30

# dosbox_wait_frames DIR N PID: waits until the intro's capture holds N frames; true if it
# does. False at once when DOS is back at its prompt (the batch's report is there) or DOSBox
# (PID) is gone, and after $dosbox_stall seconds without a new frame.
dosbox_wait_frames() {
  local dir="$1" want="$2" pid="$3" frames=0 last=-1 since=$SECONDS
  while :; do
    frames="$(dosbox_intro_frames "$dir")"
    ((frames >= want)) && return 0
    if [[ -f "$dir/c/RESULT.TMP" || -f "$dir/c/RESULT.TXT" ]]; then
      dosbox_log "$dir: the intro ended after $frames frames (of $want)"
      return 1
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      dosbox_log "$dir: DOSBox ended after $frames frames (of $want)"
      return 1
    fi
    if ((frames != last)); then
      last=$frames
      since=$SECONDS
    elif ((SECONDS - since >= dosbox_stall)); then
      dosbox_log "$dir: no new frame in ${dosbox_stall} s: the intro's capture stopped at" \
        "$frames frames (of $want)"
      return 1
    fi
    sleep 0.5
  done
}

# dosbox_display DIR: an Xvfb of its own (its log in DIR/xvfb.log): sets $xvfb_pid and
# exports DISPLAY; returns non-zero when none started.
dosbox_display() {
  local dir="$1" i n display=""
  xvfb_pid=""
  # The first number from 200 on whose lock this Xvfb gets.
  for ((n = 200; n < 300; n++)); do
    [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
    # No reset when a client leaves: a reset refuses the clients that come meanwhile.
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$dir/xvfb.log" &
    xvfb_pid=$!
    for ((i = 0; i < 100; i++)); do
      # Ours once its lock names it, up once a client gets through (the socket comes
      # earlier).
      if [[ "$({ tr -d ' \n' <"/tmp/.X$n-lock"; } 2>/dev/null)" == "$xvfb_pid" ]] &&
        DISPLAY=":$n" xdotool getmouselocation >/dev/null 2>&1; then
        display=$n
        break
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -n "$display" ]] && break
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  done
  if [[ -z "$display" ]]; then
    dosbox_log "$dir: Xvfb did not start"
    return 1
  fi
  export DISPLAY=":$display"
}

# One try; 2 when the captures did not start (worth another try).
dosbox_try() {
  local dir="$1" action="$2" xvfb_pid i
  rm -rf "$dir/cap" "$dir/c/RESULT.TXT" "$dir/c/RESULT.TMP"
  mkdir -p "$dir/cap"
  dosbox_display "$dir" || return 1
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy dosbox -conf "$dir/dosbox.conf" \
    >"$dir/dosbox.log" 2>&1 &
  local dosbox_pid=$! window="" status=0
  for ((i = 0; i < 300; i++)); do
    sleep 0.1
    window="$(xdotool search --class dosbox 2>/dev/null | head -1)"
    [[ -n "$window" ]] && break
  done
  if [[ -z "$window" ]]; then
    dosbox_log "$dir: no DOSBox window"
    status=1
  else
    sleep 2  # DOSBox at its batch file's pause
    # Ctrl+Alt+Fn reach DOSBox only without the X server's own use of them.
    setxkbmap -option srvrkeys:none
    xdotool windowfocus "$window" 2>/dev/null
    sleep 0.5
    xdotool key --delay 200 ctrl+alt+F7  # the OPL capture, from the first note on
    sleep 0.5
    xdotool key --delay 200 ctrl+alt+F5  # the video capture
    for ((i = 0; i < 50; i++)); do
      ls "$dir"/cap/*.avi >/dev/null 2>&1 && break
      sleep 0.1
    done
    # Started at the pause: a key that went astray would have started the intro.
    if ! ls "$dir"/cap/dosbox_*.avi >/dev/null 2>&1 || ls "$dir"/cap/intro_* >/dev/null 2>&1; then
      dosbox_log "$dir: the captures did not start at the pause"
      status=2
    else
      xdotool key Return  # past the pause: the intro starts
      case "$action" in
        key:*)
          dosbox_wait_frames "$dir" "${action#key:}" "$dosbox_pid" || status=1
          ((status == 0)) && xdotool key space
          ;;
        frames:*) dosbox_wait_frames "$dir" "${action#frames:}" "$dosbox_pid" || status=1 ;;
      esac
      if [[ "$action" != frames:* ]] && ((status == 0)); then
        # The play-out and the batch's end, within a minute; the key once more after half
        # of it, if it went astray.
        for ((i = 0; i < 120; i++)); do
          [[ -f "$dir/c/RESULT.TXT" ]] && break
          kill -0 "$dosbox_pid" 2>/dev/null || break
          [[ "$action" == key:* ]] && ((i == 59)) && xdotool key space
          sleep 0.5
        done
        [[ -f "$dir/c/RESULT.TXT" ]] || { dosbox_log "$dir: the batch did not end"; status=1; }
      fi
      sleep 1
      xdotool key --delay 200 ctrl+alt+F5 ctrl+alt+F7  # both captures stop: the files are whole
      sleep 2
    fi
  fi
  kill "$dosbox_pid" 2>/dev/null
  wait "$dosbox_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  unset DISPLAY
  return "$status"
}

dosbox_run() {
  local dir="$1" intro="$2" oplmode="$3" cycles="$4" font="$5" action="$6" root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  rm -rf "$dir"
  mkdir -p "$dir/c"
  cp "$intro" "$DOSBOX_PROBES/GETMODE.COM" "$DOSBOX_PROBES/FLUSHKEYS.COM" \
    "$root/tests/dos/RUN.BAT" "$dir/c/"
  [[ "$font" == yes ]] && cp "${DOS_FONT:-$root/assets/VELTROK.FNT}" "$dir/c/"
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
  local try status
  for try in 1 2 3; do
    dosbox_try "$dir" "$action"
    status=$?
    ((status == 2)) || return "$status"
  done
  return 1
}
