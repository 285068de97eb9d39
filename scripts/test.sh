#!/usr/bin/env bash
# Sets up and builds the project (release and ASan/UBSan), then runs every test in both
# builds, each fuzz target for a fixed number of runs (scripts/fuzz.sh), the web page's test in
# a browser (scripts/web-test.sh) and the MS-DOS build's tests in DOSBox
# (tests/dos/dosbox-test.sh), in Bochs (tests/dos/bochs-test.sh) and in QEMU in virtual-8086
# mode (tests/dos/qemu-v86-test.sh), and the intro maker's
# (tests/make/make-test.sh). The exit code is non-zero when anything failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" || exit 1
jobs="$(nproc 2>/dev/null || echo 2)"

status=0
echo "== tests: release build (build/) =="
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" </dev/null || status=1
echo "== tests: ASan/UBSan build (build-asan/) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" </dev/null || status=1
echo "== tests: the fuzz targets, a fixed number of runs each (build-fuzz/) =="
"$root/scripts/fuzz.sh" || status=1
echo "== tests: the web page in Chromium (build-web/) =="
"$root/scripts/web-test.sh" || status=1
echo "== tests: the MS-DOS build in DOSBox (build-dos/) =="
"$root/tests/dos/dosbox-test.sh" || status=1
echo "== tests: the MS-DOS build in Bochs, with real mode's segment limits (build-dos/) =="
"$root/tests/dos/bochs-test.sh" || status=1
echo "== tests: the MS-DOS build in QEMU, in virtual-8086 mode (build-dos/) =="
"$root/tests/dos/qemu-v86-test.sh" || status=1
echo "== tests: the intro maker, scripts/make-intro.sh (build-make-test/) =="
"$root/tests/make/make-test.sh" || status=1
exit "$status"
