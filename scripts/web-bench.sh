#!/usr/bin/env bash
# What the web page costs while it plays (not a test): builds build-web/ (scripts/web.sh), then
# plays it in Debian's Chromium with a real window under xvfb-run and prints the CPU share of
# the page's renderer process and of the GPU process over 20 s at 1920 x 1080, and the sound's
# underruns over 60 s on an emulated slow phone (390 x 844 at 3 device pixels per CSS pixel,
# touch, CPU slowed 6 times), through tests/web/web_bench.mjs.
#   scripts/web-bench.sh [OTHER_WEB_DIR...]   also the pages built in these, in the same run
# BENCH_SWIFTSHADER=1 gives the browser WebGL on the CPU (SwiftShader), as on a machine without
# a GPU that allows it; by default this Chromium has no WebGL in a window under Xvfb.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

missing=()
[[ -x /usr/bin/chromium ]] || [[ -n "${CHROMIUM:-}" ]] || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v python3 >/dev/null || missing+=(python3)
command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
source "$root/scripts/packages.sh"
apt_install web-bench "${missing[@]}"

"$root/scripts/web.sh"
others=()
for dir in "$@"; do others+=("$(cd "$dir" && pwd)"); done

cd "$root/tests/web"
npm ci --no-audit --no-fund --loglevel=error </dev/null
xvfb-run -a -s "-screen 0 1920x1080x24" node web_bench.mjs "$root/build-web" "${others[@]}" \
  </dev/null
