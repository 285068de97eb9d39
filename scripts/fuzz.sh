#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DFUZZ=ON, in build-fuzz/) and runs each one for a
# fixed number of runs from a fixed seed, after every input kept for it in fuzz/corpus/TARGET/:
# the same inputs, the same runs, the same result every time. An input that fails is written
# into fuzz/corpus/TARGET/ at once (crash-SHA1, leak-SHA1, ...), where it stays a test case:
# every later fuzz run, and ctest's fuzz_TARGET_corpus in every build, tries it again.
# The exit code is non-zero when a target failed.
#   scripts/fuzz.sh [RUNS]     RUNS per target (default: each its own, some ten seconds)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-}"
source "$root/scripts/packages.sh"
install_packages fuzz clang libclang-rt-dev cmake ninja-build zlib1g-dev || exit 1

build="$root/build-fuzz"
if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFUZZ=ON >/dev/null || exit 1
fi
# Each target and its runs, some ten seconds each: the chip renders sound for each input, the
# song compiler takes a whole song (its seed, some 12 KB) at a time, the VGM reader only reads.
# (A target not named here gets 20000.)
declare -A default_runs=([chip]=50000 [song]=1500 [vgm]=300000)
targets=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  targets+=("${name#fuzz_}")
done
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target "${targets[@]/#/fuzz_}" >/dev/null || exit 1

# The fuzzer takes the values that the code compares as hints for its next inputs, and some of
# those are addresses: with the addresses randomised, two runs from one seed soon part ways.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
else
  echo "fuzz: cannot turn off address randomisation here; runs may differ from one another" >&2
fi

# The targets run side by side, one process each.
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done' EXIT
for target in "${targets[@]}"; do
  kept="$root/fuzz/corpus/$target"
  # What a run finds goes into a fresh folder of its own (never into the kept inputs), so
  # that each run starts from the same inputs.
  found="$build/found/$target"
  rm -rf "$found" && mkdir -p "$found" "$kept" || exit 1
  # (-reload=0: the corpus is not read again every second, which would depend on timing.)
  "${no_aslr[@]}" "$build/fuzz/fuzz_$target" -seed=1 -runs="${runs:-${default_runs[$target]:-20000}}" \
    -reload=0 -artifact_prefix="$kept/" "$found" "$kept" >"$build/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  log="$build/fuzz_$target.log"
  if wait "${pids[$i]}"; then
    done="$(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
    reached="$(grep -m1 -o 'DONE *cov: [0-9]* ft: [0-9]*' "$log" | tr -s ' ' | cut -d' ' -f2-)"
    echo "fuzz_$target: $done, $reached"
  else
    status=1
    tail -n 40 "$log" >&2
    kept_as="$(grep -o 'Test unit written to .*' "$log" | tail -n 1 | cut -d' ' -f5-)"
    echo "fuzz_$target: FAILED (log: $log); the input: ${kept_as:-none written}" >&2
  fi
done
exit "$status"
