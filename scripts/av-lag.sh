#!/usr/bin/env bash
# Measures how far the window program's sound runs behind its picture, on a real-time audio
# sink: the program runs under Xvfb with a PulseAudio null sink at 48 kHz (both started here
# and stopped again, also on failure), the sink's monitor is recorded, a space key ends the
# intro after the run time, and the recording is compared sample by sample with the chip's
# output made again by intro-capture (same key frame) and resampled offline from its exact
# rate. The last line is
#   lag_ms median=M min=A max=B drops=D repeats=R gaps=G
#   scripts/av-lag.sh [SECONDS]     run time before the key (default 45, at least 40)
# Environment: INTRO (the window program to measure, default build/window/intro), CAPTURE (the
# capture program that makes the reference, default build/capture/intro-capture: one built from
# the same source as INTRO), AV_LAG_KEEP (a folder to keep the recording, the timing log and
# the reference in).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-45}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 40)); then
  echo "av-lag: the run time must be a whole number of seconds, at least 40" >&2
  exit 2
fi

# What the measurement needs beyond the project's own packages.
packages=(xvfb xdotool pulseaudio pulseaudio-utils)
source "$root/scripts/packages.sh"
install_packages av-lag "${packages[@]}"
"$root/scripts/setup.sh" release >/dev/null
cmake --build "$root/build" --target intro intro-capture av-lag >/dev/null
intro="${INTRO:-$root/build/window/intro}"
capture="${CAPTURE:-$root/build/capture/intro-capture}"
tool="$root/build/tools/av-lag/av-lag"

work="$(mktemp -d /tmp/av-lag.XXXXXX)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n "${AV_LAG_KEEP:-}" ]]; then
    mkdir -p "$AV_LAG_KEEP"
    cp "$work"/*.log "$work"/*.raw "$work"/*.times "$work"/*.wav "$AV_LAG_KEEP"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A sound server and a display of our own.
source "$root/scripts/common.sh"
started=1
private_pulseaudio "$work" avlag || started=0
pids+=("$pulse_pid")
((started)) || { echo "av-lag: the sound server did not start" >&2; exit 1; }
private_xvfb "$work" 1280x1024x24 || { echo "av-lag: Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb_pid")

# The recording: every read timed on the steady clock as it comes.
mkfifo "$work/pcm"
"$tool" record "$work/recording.raw" "$work/recording.times" <"$work/pcm" &
record_pid=$!
pids+=("$record_pid")
parec -d avlag.monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=10 \
  >"$work/pcm" &
parec_pid=$!
pids+=("$parec_pid")
sleep 1

echo "av-lag: running $intro for $seconds s, then a key"
(cd "$root/assets" && SDL_AUDIODRIVER=pulseaudio INTRO_TIMING_LOG="$work/timing.log" \
  exec "$intro" >"$work/intro.log" 2>&1) &
intro_pid=$!
pids+=("$intro_pid")
for ((i = 0; i < seconds * 10; i++)); do
  if ! kill -0 "$intro_pid" 2>/dev/null; then
    echo "av-lag: the window program ended before the key:" >&2
    cat "$work/intro.log" >&2
    exit 1
  fi
  sleep 0.1
done
xdotool mousemove 100 100 key space
for _ in $(seq 200); do kill -0 "$intro_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$intro_pid" 2>/dev/null; then
  echo "av-lag: the window program did not end after the key" >&2
  exit 1
fi
wait "$intro_pid" || { echo "av-lag: the window program failed:" >&2; cat "$work/intro.log" >&2; exit 1; }
sleep 1
kill "$parec_pid" 2>/dev/null || true
wait "$record_pid" || true

# The reference: the same run headless, with the key at the same frame.
key="$("$tool" key-frame "$work/timing.log")"
"$capture" --dir "$root/assets" --key-at "$key" --wav "$work/reference.wav" --quiet
"$tool" analyse "$work/timing.log" "$work/recording.raw" "$work/recording.times" \
  "$work/reference.wav"
