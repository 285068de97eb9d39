#!/usr/bin/env bash
# The window program's timing log (INTRO_TIMING_LOG) on a virtual X display: the intro runs
# with its font for two seconds and is ended with SIGTERM (as when its window is closed). A
# log that is written gives exit code 0; one that cannot be opened, or fails while it is
# written, gives one line that says which file and why, and exit code 1. A log that would be
# the font is refused before the run with exit code 2, and the font stays as it was.
#   window_timing_log.sh INTRO ASSETS SCRATCH_DIR
set -uo pipefail
intro="$1"
assets="$2"
dir="$3"
rm -rf "$dir" && mkdir -p "$dir" || exit 1
failed=0
say() { echo "window_timing_log ($1): $2" >&2; failed=1; }

# run LOG [FOLDER]: the program with INTRO_TIMING_LOG=LOG, run from FOLDER (the assets by
# default), ended by SIGTERM (or by $sig); sets code and leaves its stderr in err.txt, its
# stdout in out.txt (added to its end with append=1).
run() {
  if [[ -n "${append:-}" ]]; then
    (cd "${2:-$assets}" && INTRO_TIMING_LOG="$1" exec xvfb-run -a "$intro" >>"$dir/out.txt" 2>"$dir/err.txt") &
  else
    (cd "${2:-$assets}" && INTRO_TIMING_LOG="$1" exec xvfb-run -a "$intro" >"$dir/out.txt" 2>"$dir/err.txt") &
  fi
  local runner=$! program="" _
  for _ in $(seq 100); do
    program="$(pgrep -P "$runner" -x "$(basename "$intro")" | head -n 1)"
    [[ -n "$program" ]] && break
    kill -0 "$runner" 2>/dev/null || break  # ended before it could be seen (a refused log)
    sleep 0.1
  done
  if [[ -z "$program" ]]; then
    :
  elif [[ -n "${ready:-}" ]]; then
    # Until the log being written (its partial file beside it) holds that many retraces: a
    # loaded machine, or the sanitizers, may take seconds to start the program's frames.
    for _ in $(seq 600); do
      (($(cat "$dir"/.*partial* 2>/dev/null | grep -c '^retrace ') >= ready)) && break
      sleep 0.1
    done
  else
    sleep 2
  fi
  [[ -n "$program" ]] && kill -"${sig:-TERM}" "$program"
  wait "$runner"
  code=$?
  # xvfb-run itself may fail to remove its own folder after the program (exit code 5, with a
  # line of its own); that run says nothing about the program, so it is run again.
  if ((code == 5)) && grep -q "^xvfb-run: error: problem while cleaning up" "$dir/err.txt" &&
    ((${tries:-0} < 3)); then
    tries=$((${tries:-0} + 1)) run "$@"
  fi
}

# A log that is written: every retrace has its line, and nothing is said about the log.
ready=50 run "$dir/timing.log"
lines="$(grep -c '^retrace ' "$dir/timing.log" 2>/dev/null)"
((code == 0)) || say written "exit code $code, not 0"
((${lines:-0} >= 50)) || say written "only ${lines:-0} retrace lines"
grep -q "timing log" "$dir/err.txt" && say written "a line about the log: $(grep "timing log" "$dir/err.txt")"

# Standard output that is a file, by its name, as the log: the lines go to it as to the stream
# it is, after what was there; the file is not replaced.
echo KEEP >"$dir/out.txt"
append=1 run /dev/stdout
((code == 0)) || say stdout "exit code $code, not 0"
[[ "$(head -n 1 "$dir/out.txt")" == KEEP ]] || say stdout "the file was replaced: $(head -n 1 "$dir/out.txt")"
(($(grep -c '^retrace ' "$dir/out.txt") >= 10)) || say stdout "no retrace lines after KEEP"

# Any other signal whose default ends the program: it ends so, and leaves no partial log.
ulimit -c 0
for s in HUP QUIT USR1 PIPE ALRM; do
  sig=$s ready=5 run "$dir/signal.log"
  left="$(find "$dir" -maxdepth 1 -name '.signal*partial*')"
  [[ -z "$left" ]] || say "SIG$s" "partial files left: $left"
  rm -f $left "$dir/signal.log"
done

# The display going away under the program (xvfb-run ended, its X server with it): the program
# is ended by Xlib, and leaves no partial log behind.
(cd "$assets" && INTRO_TIMING_LOG="$dir/gone.log" exec timeout 3 xvfb-run -a "$intro" \
  >"$dir/out.txt" 2>"$dir/err.txt")
gone_partials() { find "$dir" -maxdepth 1 -name '.gone*partial*'; }
for _ in $(seq 100); do  # the program may end a moment after xvfb-run
  [[ -z "$(gone_partials)" ]] && break
  sleep 0.1
done
[[ -z "$(gone_partials)" ]] || say "display gone" "partial files left: $(gone_partials)"

# Logs that fail: where, and the line each must give (with the system's reason).
cases=(
  "/dev/full|intro: cannot write the timing log /dev/full (No space left on device)"
  "$dir/no-such-folder/timing.log|intro: cannot write the timing log $dir/no-such-folder/timing.log (No such file or directory)"
  "$dir|intro: cannot write the timing log $dir (Is a directory)"
)
for entry in "${cases[@]}"; do
  log="${entry%%|*}"
  want="${entry#*|}"
  run "$log"
  ((code == 1)) || say "$log" "exit code $code, not 1"
  said="$(grep -c "timing log" "$dir/err.txt")"
  [[ "$said" -eq 1 ]] || say "$log" "$said lines about the log, not 1"
  grep -qxF "$want" "$dir/err.txt" || say "$log" "no line \"$want\"; said: $(cat "$dir/err.txt")"
done
# The font, by its name in any letter case, through a link, or by its path from elsewhere:
# refused, and every later run still reads the font.
cp -r "$assets" "$dir/a2" || exit 1
ln -s VELTROK.FNT "$dir/a2/font-link.log"
for log in VELTROK.FNT veltrok.fnt font-link.log "$dir/a2/VELTROK.FNT"; do
  run "$log" "$dir/a2"
  ((code == 2)) || say "font as $log" "exit code $code, not 2"
  want="intro: INTRO_TIMING_LOG=$log is the font the intro reads, VELTROK.FNT"
  grep -qxF "$want" "$dir/err.txt" || say "font as $log" "no line \"$want\"; said: $(cat "$dir/err.txt")"
  cmp -s "$assets/VELTROK.FNT" "$dir/a2/VELTROK.FNT" || say "font as $log" "the font was changed"
  cp "$assets/VELTROK.FNT" "$dir/a2/VELTROK.FNT"
done
[[ -z "$(find "$dir/a2" -name '.*partial-*')" ]] || say "font" "partial files left: $(find "$dir/a2" -name '.*partial-*')"
exit "$failed"
