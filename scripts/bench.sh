#!/usr/bin/env bash
# Builds the release tree and runs the benchmarks: the whole headless run of the intro
# (with sound) as a multiple of real time, and whatever other benchmarks the tree has.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" release
status=0
while IFS= read -r bench; do
  echo "== $bench"
  "$bench" "$@" || status=1
done < <(find "$root/build/bench" -type f -perm -u+x -name '*bench*' | sort)
exit "$status"
