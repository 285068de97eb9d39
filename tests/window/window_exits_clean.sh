#!/usr/bin/env bash
# The window program on a virtual X display, in a folder without the font: it opens its
# window, the intro ends at once, and the program exits with code 0 and the line that names
# the missing font. Under the sanitizers this also means no leak, and no error, of our own.
#   window_exits_clean.sh INTRO SCRATCH_DIR
set -uo pipefail
intro="$1"
dir="$2"
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
rm -rf "$dir" && mkdir -p "$dir" || exit 1
cd "$dir" || exit 1
start_display "$dir"
"$intro" >out.txt 2>err.txt </dev/null &
wait $!
code=$?
cat err.txt
if [[ $code -ne 0 ]]; then
  echo "window_exits_clean: exit code $code, not 0" >&2
  exit 1
fi
if ! grep -q "^intro: VELTROK.FNT not found in " err.txt; then
  echo "window_exits_clean: no line for the missing font" >&2
  exit 1
fi
