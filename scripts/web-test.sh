#!/usr/bin/env bash
# The web page's test in a real browser: builds build-web/ (scripts/web.sh), then loads the
# page in Debian's Chromium through playwright-core (from the npm registry, at the version in
# tests/web/package-lock.json; no browser download) and checks it against intro-capture.
# Needs a release intro-capture: $CAPTURE, else build/capture/intro-capture. Screenshots go to
# build-web-test/. Chromium is $CHROMIUM, else `chromium` on the PATH, else /usr/bin/chromium.
# The test runs under xvfb-run: the cases of the sound's start need a browser in a window, where
# sound starts only after a gesture.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

source "$root/scripts/packages.sh"
install_browser_tools web-test

"$root/scripts/web.sh"

cd "$root/tests/web"
if [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error </dev/null
else
  npm install --no-audit --no-fund --loglevel=error </dev/null
fi
mkdir -p "$root/build-web-test"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  node browser_test.mjs "$root/build-web" "${CAPTURE:-$root/build/capture/intro-capture}" \
  "$root/assets" "$root/build-web-test" </dev/null
