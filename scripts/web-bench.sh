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

source "$root/scripts/packages.sh"
install_browser_tools web-bench

"$root/scripts/web.sh"
others=()
for dir in "$@"; do others+=("$(cd "$dir" && pwd)"); done

cd "$root/tests/web"
npm ci --no-audit --no-fund --loglevel=error </dev/null
xvfb-run -a -s "-screen 0 1920x1080x24" node web_bench.mjs "$root/build-web" "${others[@]}" \
  </dev/null
