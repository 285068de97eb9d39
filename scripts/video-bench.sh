#!/usr/bin/env bash
# Measures intro-capture --video on the default run, both kinds and the sharing copy at 60
# frames a second (--video-rate 60), each REPS times (default 3), interleaved:
# the wall seconds and the multiple of real time from the summary line, the peak memory of the
# whole process tree (ffmpeg included; resident sets summed, sampled every 20 ms) and the file
# size. Then the sharing copy's quality against the archive copy, which holds the frames
# exactly as shown: both in RGB at 320x400 (the sharing copy scaled back by area averaging),
# SSIM and PSNR over every frame, paired by number (the two files round time stamps
# differently). Lines:
#   share run=N wall_s=W x_real_time=X peak_mb=M bytes=B
#   share60 run=N wall_s=W x_real_time=X peak_mb=M bytes=B
#   lossless run=N wall_s=W x_real_time=X peak_mb=M bytes=B
#   quality ssim=S psnr_db=P
#   scripts/video-bench.sh [REPS]
# Environment: CAPTURE (the capture program, default build/capture/intro-capture).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
reps="${1:-3}"
if ! [[ "$reps" =~ ^[1-9][0-9]*$ ]]; then
  echo "video-bench: REPS must be a whole number above 0" >&2
  exit 2
fi

source "$root/scripts/packages.sh"
install_packages video-bench ffmpeg procps
"$root/scripts/setup.sh" release >/dev/null
capture="${CAPTURE:-$root/build/capture/intro-capture}"

work="$(mktemp -d /tmp/video-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# The summed resident set of a process and all its descendants, in KiB.
tree_rss() {
  ps -e -o pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in parent) {
        for (q = p; q != "" && q != 0 && q != root; q = parent[q]) {}
        if (q == root) sum += rss[p]
      }
      print sum + 0
    }'
}

# One run: KIND OUTPUT [OPTION...]; prints its line.
measure() {
  local kind="$1" out="$2" run="$3"
  shift 3
  "$capture" --dir "$root/assets" --video "$out" "$@" 2>"$work/err" &
  local pid=$! peak=0 now
  while kill -0 "$pid" 2>/dev/null; do
    now=$(tree_rss "$pid")
    ((now > peak)) && peak=$now
    sleep 0.02
  done
  wait "$pid" || { cat "$work/err" >&2; exit 1; }
  local summary
  summary=$(grep ' frames, ' "$work/err" | tail -1)
  local wall x
  wall=$(sed -E 's/.*, ([0-9.]+) s wall.*/\1/' <<<"$summary")
  x=$(sed -E 's/.*, ([0-9.]+)x real time.*/\1/' <<<"$summary")
  echo "$kind run=$run wall_s=$wall x_real_time=$x peak_mb=$((peak / 1024)) bytes=$(stat -c %s "$out")"
}

for run in $(seq "$reps"); do
  measure share "$work/share.mp4" "$run"
  measure share60 "$work/share60.mp4" "$run" --video-rate 60
  measure lossless "$work/archive.mkv" "$run" --lossless
done

/usr/bin/ffmpeg -hide_banner -nostats -nostdin -i "$work/share.mp4" -i "$work/archive.mkv" \
  -lavfi "[0:v]settb=1/1000,setpts=N,scale=320:400:flags=area,format=gbrp[a];
          [1:v]settb=1/1000,setpts=N,format=gbrp[b];
          [a]split[a0][a1];[b]split[b0][b1];[a0][b0]ssim;[a1][b1]psnr" \
  -f null - 2>"$work/quality" || { cat "$work/quality" >&2; exit 1; }
ssim=$(sed -nE 's/.*SSIM .* All:([0-9.]+).*/\1/p' "$work/quality")
psnr=$(sed -nE 's/.*PSNR .* average:([0-9.]+).*/\1/p' "$work/quality")
echo "quality ssim=$ssim psnr_db=$psnr"
