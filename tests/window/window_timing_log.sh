#!/usr/bin/env bash
# The window program's timing log (INTRO_TIMING_LOG) on a virtual X display: the intro runs
# with its font for two seconds and is ended with SIGTERM (as when its window is closed). A
# log that is written gives exit code 0; one that cannot be opened, or fails while it is
# written or when it is closed, gives one line that says which file and why, and exit code 1.
# A key ends the run by itself and has its line in the log. A log that would be the font is
# refused before the run with exit code 2, and the font stays as it was.
#   window_timing_log.sh INTRO ASSETS SCRATCH_DIR
set -uo pipefail
intro="$1"
assets="$2"
dir="$3"
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
rm -rf "$dir" && mkdir -p "$dir" || exit 1
failed=0
say() { echo "window_timing_log ($1): $2" >&2; failed=1; }
start_display "$dir"

# start LOG [FOLDER]: the program with INTRO_TIMING_LOG=LOG, from FOLDER (the assets by
# default), on the test's display; its process is $program, its stderr goes to err.txt, its
# stdout to out.txt (added to its end with append=1).
start() {
  if [[ -n "${append:-}" ]]; then
    (cd "${2:-$assets}" && INTRO_TIMING_LOG="$1" exec "$intro" >>"$dir/out.txt" 2>"$dir/err.txt") &
  else
    (cd "${2:-$assets}" && INTRO_TIMING_LOG="$1" exec "$intro" >"$dir/out.txt" 2>"$dir/err.txt") &
  fi
  program=$!
}
# until_retraces NAME N: until the log being written (its partial file .NAME*partial* beside
# it) holds N retraces, or the program has ended: a loaded machine, or the sanitizers, may
# take seconds to start the program's frames.
until_retraces() {
  local _
  for _ in $(seq 600); do
    (($(cat "$dir/.$1"*partial* 2>/dev/null | grep -c '^retrace ') >= $2)) && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
}
# finish: ends the program with SIGTERM (or $sig), unless it has ended; sets code.
finish() {
  kill -"${sig:-TERM}" "$program" 2>/dev/null
  wait "$program"
  code=$?
}
# run LOG [FOLDER]: started, then ended two seconds later (unless it has ended by then).
run() {
  local _
  start "$@"
  for _ in $(seq 20); do
    kill -0 "$program" 2>/dev/null || break  # ended before (a refused log)
    sleep 0.1
  done
  finish
}

# A log that is written: every retrace has its line, and nothing is said about the log.
start "$dir/timing.log"
until_retraces timing 50
finish
lines="$(grep -c '^retrace ' "$dir/timing.log" 2>/dev/null)"
((code == 0)) || say written "exit code $code, not 0"
((${lines:-0} >= 50)) || say written "only ${lines:-0} retrace lines"
grep -q "timing log" "$dir/err.txt" && say written "a line about the log: $(grep "timing log" "$dir/err.txt")"

# A key ends the run: the program ends by itself once the intro has played out, and the log
# has one key line, at the virtual time of the retrace that took it.
start "$dir/key.log"
until_retraces key 50
xdotool mousemove 640 512 key space
for _ in $(seq 600); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && say key "the program did not end after the key"
finish
((code == 0)) || say key "exit code $code, not 0"
keys="$(grep -c '^key ' "$dir/key.log" 2>/dev/null)"
((${keys:-0} == 1)) || say key "${keys:-0} key lines, not 1"
awk '$1 == "retrace" { t[$3] = 1 } $1 == "key" { k = $2 } END { exit !(k != "" && k in t) }' \
  "$dir/key.log" 2>/dev/null || say key "the key line has no retrace's time: $(grep '^key ' "$dir/key.log")"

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
  start "$dir/signal.log"
  until_retraces signal 5
  sig=$s finish
  left="$(find "$dir" -maxdepth 1 -name '.signal*partial*')"
  [[ -z "$left" ]] || say "SIG$s" "partial files left: $left"
  rm -f $left "$dir/signal.log"
done

# The display going away under the program (its X server ended): the program is ended by
# Xlib, and leaves no partial log behind.
start "$dir/gone.log"
until_retraces gone 20
stop_display
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && say "display gone" "the program did not end"
finish
gone_partials() { find "$dir" -maxdepth 1 -name '.gone*partial*'; }
[[ -z "$(gone_partials)" ]] || say "display gone" "partial files left: $(gone_partials)"
start_display "$dir"

# Logs that fail: where, and the line each must give (with the system's reason).
cases=(
  "/dev/full|intro: cannot write the timing log /dev/full (No space left on device)"
  "$dir/no-such-folder/timing.log|intro: cannot write the timing log $dir/no-such-folder/timing.log (No such file or directory)"
  "$dir|intro: cannot write the timing log $dir (Is a directory)"
)
# check_failed LOG WANT CASE: exit code 1 and the one line WANT about the log.
check_failed() {
  ((code == 1)) || say "$3" "exit code $code, not 1"
  said="$(grep -c "timing log" "$dir/err.txt")"
  [[ "$said" -eq 1 ]] || say "$3" "$said lines about the log, not 1"
  grep -qxF "$2" "$dir/err.txt" || say "$3" "no line \"$2\"; said: $(cat "$dir/err.txt")"
}
for entry in "${cases[@]}"; do
  log="${entry%%|*}"
  want="${entry#*|}"
  run "$log"
  check_failed "$log" "$want" "$log"
done
# A log whose last lines fail only when it is closed: no more than its first 4 KiB may be
# written (a file size limit, with SIGXFSZ ignored, so that a write past it fails), and the
# run is ended as soon as they are, while the next lines are still in its buffer (which takes
# 4 KiB, about a second of retraces). It says so, and leaves neither the log nor its partial.
(cd "$assets" && ulimit -f 4 && trap '' XFSZ &&
  INTRO_TIMING_LOG="$dir/limited.log" exec "$intro" >"$dir/out.txt" 2>"$dir/err.txt") &
program=$!
for _ in $(seq 3000); do
  [[ "$(stat -c %s "$dir"/.limited*partial* 2>/dev/null)" == 4096 ]] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.02
done
finish
check_failed "$dir/limited.log" "intro: cannot write the timing log $dir/limited.log (File too large)" \
  "failing when closed"
left="$(find "$dir" -maxdepth 1 -name '*limited*')"
[[ -z "$left" ]] || say "failing when closed" "left: $left"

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
