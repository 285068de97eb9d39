#!/usr/bin/env bash
# Benchmark of the intro maker: the time from scripts/make-intro.sh on a built tree to a
# complete OUT, for a first make (no build trees of the maker's yet) and for a second make
# after the text has changed, with tests/make/content. Each is timed ROUNDS times (default
# 3); the least, the median and the most are printed in seconds.
#   scripts/make-bench.sh [ROUNDS]
# Needs build/ (scripts/setup.sh). Work files and the maker's build trees go to
# build-make-bench/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-3}"
work="$root/build-make-bench"
export MAKE_INTRO_CACHE="$work/cache"
content="$work/content"
out="$work/out"

timed() {  # runs the command; $took is its wall time in seconds
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null || { echo "make-bench: the make failed" >&2; exit 1; }
  end="$(date +%s.%N)"
  took="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}
summary() {  # NAME TIME...
  local name="$1"
  shift
  printf '%s\n' "$@" | sort -n | awk -v name="$name" '
    { t[NR] = $1 }
    END { printf "make-bench: %s: least %.1f s, median %.1f s, most %.1f s (%d runs)\n",
                 name, t[1], t[int((NR + 1) / 2)], t[NR], NR }'
}

"$root/scripts/make-intro.sh" "$root/tests/make/content" "$work/warm" >/dev/null  # installs, builds the tool
first=() second=()
for ((i = 0; i < rounds; i++)); do
  rm -rf "$work/cache" "$content" "$out"
  cp -r "$root/tests/make/content" "$content"
  timed "$root/scripts/make-intro.sh" "$content" "$out"
  first+=("$took")
  echo "and a line more" >>"$content/message.txt"
  timed "$root/scripts/make-intro.sh" "$content" "$out"
  second+=("$took")
done
summary "first make (no build trees)" "${first[@]}"
summary "second make (a changed text)" "${second[@]}"
