#!/usr/bin/env bash
# The window program's sound after a hold-up, on a sound server of the test's own (PulseAudio
# with a null sink at 48 kHz, on a socket in the scratch folder) and a virtual X display:
#   stop     the program is stopped (SIGSTOP) for two and a half seconds: the pacer counts one
#            reset for it at once, and the lead is back at once, with no run at the ratio's
#            limit afterwards
#   restart  the sound server is killed and started again a second later: one line on
#            standard error, one reset, and the sink plays the intro's sound again
#   freeze   the sound server is stopped (SIGSTOP) for three seconds: the program's picture
#            goes on (its device is not closed, which would wait on the frozen server), one
#            reset, nothing said, and the sink plays the intro's sound again
# The program ends with SIGTERM (as when its window is closed: exit code 0). Without
# PulseAudio the test is skipped (exit 77).
#
# The pacer is judged from the timing log alone, so that a busy machine, whose program or
# sound server is late now and then, cannot upset the test: a reset that a late feed causes
# (the queue ran dry, or stood still and grew) is the pacer's job too. What it must do: count
# a reset only where the log shows a cause at that retrace, count one hold-up once however long
# it lasts, and count the hold-up the test makes.
#   window_sound_recovers.sh INTRO ASSETS SCRATCH_DIR stop|restart|freeze
set -uo pipefail
intro="$1"
assets="$2"
dir="$3"
mode="$4"
for tool in pulseaudio pactl parec Xvfb; do
  command -v "$tool" >/dev/null || { echo "window_sound_recovers: no $tool, skipped"; exit 77; }
done
# (Every server and program it starts is ended however the test ends.)
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
rm -rf "$dir" && mkdir -p "$dir/runtime" "$dir/home" || exit 1
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" PULSE_SERVER="unix:$dir/pulse.sock"
say() { echo "window_sound_recovers ($mode): $*" >&2; }

pulse=""
start_server() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-native-protocol-unix socket=$dir/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=test rate=48000 channels=1 format=s16le" \
    >>"$dir/pulseaudio.log" 2>&1 &
  pulse=$!
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink test || { say "the sound server did not start"; exit 1; }
}
start_server

# The program, on a display of the test's own.
start_display "$dir"
(cd "$assets" && SDL_AUDIODRIVER=pulseaudio INTRO_TIMING_LOG="$dir/timing.log" \
  exec "$intro" >"$dir/out.txt" 2>"$dir/err.txt") &
program=$!
for _ in $(seq 100); do
  # (The log is written beside its place until the program ends.)
  compgen -G "$dir/.timing.partial-*.log" >/dev/null &&
    [[ -s "$(compgen -G "$dir/.timing.partial-*.log" | head -n 1)" ]] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program" 2>/dev/null || { say "the program did not start"; cat "$dir/err.txt"; exit 1; }
sleep 2

if [[ "$mode" == stop ]]; then
  kill -STOP "$program"
  sleep 2.5
  kill -CONT "$program"
  sleep 3
else
  if [[ "$mode" == restart ]]; then
    kill "$pulse"
    wait "$pulse" 2>/dev/null
    sleep 1
    start_server
  else
    kill -STOP "$pulse"
    sleep 3
    kill -CONT "$pulse"
  fi
  sleep 2
  # What the sink plays now: one second of its monitor.
  parec -d test.monitor --raw --format=s16le --rate=48000 --channels=1 >"$dir/sink.raw" &
  recorder=$!
  sleep 1
  kill "$recorder"
fi
kill -TERM "$program"
wait "$program"
code=$?
cat "$dir/err.txt"
[[ $code -eq 0 ]] || { say "exit code $code, not 0"; exit 1; }

# The timing log: "retrace GRAPHICS VIRTUAL WALL QUEUED RATIO RESETS", QUEUED -1 while there
# is no device. The pacer holds a lead of 704 samples at 48 kHz (a device buffer of 512 and
# 4 ms), resets a queue deeper than 1904 (the lead and 25 ms more), sees a hold-up in feeds
# further apart than their sound by more than 0.1 s, and ends a reset after a quarter of a
# second of normal feeds. A retrace is normal when its depth is in (0, 1904] and the log
# shows no such gap at it: feed i came after the line of retrace i-2 and before the line of
# retrace i, so a gap the pacer saw is seen here too. A stretch of retraces that are not
# normal, up to a quarter of a second of normal ones, is one hold-up (a period): the pacer
# counts a reset in it once, at a retrace that is not normal, and none in the start's.
# Prints the first fault found, or nothing.
judge() {
  awk -v mode="$mode" '
    function fault(text) { if (!found) print text; found = 1 }
    BEGIN { excess = 1904; hold = 0.1; settle = 0.25 - 0.005; inside = 1; periods = 1; first[1] = 1 }
    $1 == "retrace" {
      i++; v[i] = $3 / 1e9; w[i] = $4 / 1e9; d[i] = $5 + 0; ratio[i] = $6 + 0; r[i] = $7 + 0
      step = i > 1 ? v[i] - v[i - 1] : 0
      normal = d[i] > 0 && d[i] <= excess && !(i > 2 && w[i] - w[i - 2] - step > hold)
      if (!normal && !inside) { inside = 1; first[++periods] = i; run = 0 }
      period[i] = periods
      if (i > 1 && r[i] != r[i - 1]) {
        if (r[i] != r[i - 1] + 1) fault("resets went from " r[i - 1] " to " r[i] " at retrace " i)
        if (normal) fault("a reset at retrace " i " with nothing in the log to cause it (depth " d[i] ")")
        if (periods == 1) fault("a reset at retrace " i ", while the start was settled")
        if (counted[periods]++) fault("a second reset at retrace " i " in one hold-up (from retrace " first[periods] ")")
        at[periods] = i
      }
      if (!normal) run = 0
      else if (inside && (run += step) >= settle) { inside = 0; last[periods] = i }
    }
    END {
      if (inside) last[periods] = i
      if (mode == "stop") {
        # The stop: the last gap of two seconds at least between two lines.
        for (k = 2; k <= i; k++) if (w[k] - w[k - 1] >= 2) e = k
        if (!e) { fault("no hold-up in the log"); exit }
        p = period[e]
      } else if (mode == "restart") {
        # The restart: the first retrace of the last stretch without a device.
        for (k = 1; k <= i; k++) if (d[k] == -1 && (k == 1 || d[k - 1] != -1)) e = k
        if (!e) { fault("the device was never lost"); exit }
        p = period[e]
      } else {
        # The frozen server: the longest hold-up after the start.
        for (k = 2; k <= periods; k++) if (!p || v[last[k]] - v[first[k]] > v[last[p]] - v[first[p]]) p = k
        if (!p || v[last[p]] - v[first[p]] < 2) { fault("no hold-up of two seconds after the start"); exit }
        e = first[p]
      }
      if (p == 1) { fault("the start never settled (retraces 1 to " last[1] ")"); exit }
      if (!counted[p]) { fault("no reset for the hold-up at retrace " e " (retraces " first[p] " to " last[p] ")"); exit }
      if (mode != "stop") exit
      # Counted at once: by the first feed after the stop (the feed of the retrace with the
      # gap came before the stop or after it, depending on where the stop found the program).
      if (at[p] > e + 1) fault("the reset for the stop at retrace " e " came only at retrace " at[p])
      # The lead back at once: a queue that settled more than a quarter above the lead, over
      # the quarter of a second that ended the hold-up, is brought back to it (at least half
      # way, over the next quarter of a second after the few feeds that the skip takes; the
      # sound server may take a little more or less of it meanwhile).
      for (k = last[p]; k > first[p] && k > last[p] - 18; k--) { settled += d[k]; m++ }
      for (k = last[p] + 3; k <= last[p] + 20 && k <= i; k++) { after += d[k]; n++ }
      settled /= m; after = n ? after / n : settled
      if (settled > 1.25 * 704 && after > (settled + 704) / 2)
        fault("the queue settled at " int(settled) " samples after the hold-up and stayed at " int(after) ", not the lead")
      # From half a second after the stop: the queue in its normal range unless a later
      # hold-up has begun, and the ratio well inside its limit of 0.5 %.
      bad = 0
      for (k = e + 36; k <= i; k++) {
        off = ratio[k] - 1; if (off < 0) off = -off
        if (off >= 0.0035 || (period[k] == p && k <= last[p] && (d[k] <= 0 || d[k] > excess))) bad++
      }
      if (bad) fault(bad " retraces after the hold-up steered hard or far off the lead")
    }' "$dir/timing.log"
}
fault="$(judge)"
[[ -z "$fault" ]] || { say "$fault"; exit 1; }

if [[ "$mode" != stop ]]; then
  lines="$(grep -c "sound device was lost" "$dir/err.txt")"
  want=1
  [[ "$mode" == freeze ]] && want=0
  [[ "$lines" -eq "$want" ]] || { say "$lines lines for a lost device, not $want"; exit 1; }
  if [[ "$mode" == freeze ]]; then
    gap="$(awk '$1 == "retrace" { if (w && $4 - w > g) g = $4 - w; w = $4 } END { print g / 1e9 }' "$dir/timing.log")"
    awk -v g="$gap" 'BEGIN { exit !(g < 0.5) }' || { say "the picture stood still for $gap s"; exit 1; }
  fi
  # The sink plays sound again: a good part of its last second is not silence.
  loud="$(od -An -v -td2 -w2 "$dir/sink.raw" | awk '{ if ($1 > 300 || $1 < -300) n++ } END { print n + 0 }')"
  ((loud > 4800)) || { say "the sink played no sound after the restart ($loud loud samples)"; exit 1; }
fi
