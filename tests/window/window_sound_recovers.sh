#!/usr/bin/env bash
# The window program's sound after a hold-up, on a sound server of the test's own (PulseAudio
# with a null sink at 48 kHz, on a socket in the scratch folder) and a virtual X display:
#   stop     the program is stopped (SIGSTOP) for two and a half seconds: the pacer counts one reset
#            and the lead is back at once, with no run at the ratio's limit afterwards
#   restart  the sound server is killed and started again a second later: one line on
#            standard error, one reset, and the sink plays the intro's sound again
#   freeze   the sound server is stopped (SIGSTOP) for three seconds: the program's picture
#            goes on (its device is not closed, which would wait on the frozen server), one
#            reset, nothing said, and the sink plays the intro's sound again
# The program ends with SIGTERM (as when its window is closed: exit code 0). Without
# PulseAudio the test is skipped (exit 77).
#   window_sound_recovers.sh INTRO ASSETS SCRATCH_DIR stop|restart|freeze
set -uo pipefail
intro="$1"
assets="$2"
dir="$3"
mode="$4"
for tool in pulseaudio pactl parec xvfb-run; do
  command -v "$tool" >/dev/null || { echo "window_sound_recovers: no $tool, skipped"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/runtime" "$dir/home" || exit 1
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" PULSE_SERVER="unix:$dir/pulse.sock"
say() { echo "window_sound_recovers ($mode): $*" >&2; }

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
pulse=""
start_server() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-native-protocol-unix socket=$dir/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=test rate=48000 channels=1 format=s16le" \
    >>"$dir/pulseaudio.log" 2>&1 &
  pulse=$!
  pids+=("$pulse")
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink test || { say "the sound server did not start"; exit 1; }
}
start_server

# The program, started straight under xvfb-run's display so that its own process id is known.
(cd "$assets" && SDL_AUDIODRIVER=pulseaudio INTRO_TIMING_LOG="$dir/timing.log" \
  exec xvfb-run -a "$intro" >"$dir/out.txt" 2>"$dir/err.txt") &
runner=$!
pids+=("$runner")
program=""
for _ in $(seq 100); do
  program="$(pgrep -P "$runner" -x "$(basename "$intro")" | head -n 1)"
  # (The log is written beside its place until the program ends.)
  [[ -n "$program" ]] && compgen -G "$dir/.timing.partial-*.log" >/dev/null &&
    [[ -s "$(compgen -G "$dir/.timing.partial-*.log" | head -n 1)" ]] && break
  sleep 0.1
done
[[ -n "$program" ]] || { say "the program did not start"; cat "$dir/err.txt"; exit 1; }
pids+=("$program")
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
  pids+=("$recorder")
  sleep 1
  kill "$recorder"
fi
kill -TERM "$program"
wait "$runner"
code=$?
cat "$dir/err.txt"
[[ $code -eq 0 ]] || { say "exit code $code, not 0"; exit 1; }

# The timing log: "retrace GRAPHICS VIRTUAL WALL QUEUED RATIO RESETS".
log="$dir/timing.log"
resets="$(awk '$1 == "retrace" { r = $7 } END { print r + 0 }' "$log")"
[[ "$resets" -eq 1 ]] || { say "$resets resets, not 1"; exit 1; }
if [[ "$mode" == stop ]]; then
  # The hold-up: the largest gap in wall time between two retraces, at least two seconds.
  read -r gap at < <(awk '$1 == "retrace" { if (w) { g = ($4 - w) / 1e9; if (g > best) { best = g; at = NR } }
                          w = $4 } END { print best + 0, at + 0 }' "$log")
  awk -v g="$gap" 'BEGIN { exit !(g >= 2) }' || { say "no hold-up in the log (gap $gap s)"; exit 1; }
  # Counted at once: by the first feed after it (the feed of the gap's retrace came before the
  # stop or after it, depending on where the stop found the program).
  early="$(awk -v at="$at" '$1 == "retrace" && NR == at + 1 { print $7 }' "$log")"
  [[ "$early" == 1 ]] || { say "the reset was not counted at the hold-up (resets $early)"; exit 1; }
  # From half a second after it: the ratio well inside its limit, the depth near the lead.
  bad="$(awk -v at="$at" '$1 == "retrace" && NR > at + 35 {
           d = $6 - 1; if (d < 0) d = -d; if (d >= 0.0025 || $5 <= 0 || $5 > 2400) n++ }
         END { print n + 0 }' "$log")"
  [[ "$bad" -eq 0 ]] || { say "$bad retraces after the hold-up steered hard or far off the lead"; exit 1; }
else
  lines="$(grep -c "sound device was lost" "$dir/err.txt")"
  want=1
  [[ "$mode" == freeze ]] && want=0
  [[ "$lines" -eq "$want" ]] || { say "$lines lines for a lost device, not $want"; exit 1; }
  if [[ "$mode" == freeze ]]; then
    gap="$(awk '$1 == "retrace" { if (w && $4 - w > g) g = $4 - w; w = $4 } END { print g / 1e9 }' "$log")"
    awk -v g="$gap" 'BEGIN { exit !(g < 0.5) }' || { say "the picture stood still for $gap s"; exit 1; }
  fi
  # The sink plays sound again: a good part of its last second is not silence.
  loud="$(od -An -v -td2 -w2 "$dir/sink.raw" | awk '{ if ($1 > 300 || $1 < -300) n++ } END { print n + 0 }')"
  ((loud > 4800)) || { say "the sink played no sound after the restart ($loud loud samples)"; exit 1; }
fi
