#!/usr/bin/env bash
# check.sh OPL_RENDER REFERENCE_DIR WORK_DIR [FIRST_SEED COUNT SECONDS [--extra]]
# Writes COUNT random register sequences (gen.py, default seeds 1-20 of 3 s each), gives every
# write a sample of its own (REFERENCE_DIR/spread.py), renders each with the die-level renderer
# (REFERENCE_DIR/vgm2wav_lle, kept in WORK_DIR/ref and made only once) and with OPL_RENDER, and
# compares them sample for sample (REFERENCE_DIR/wavexact.py). Prints a line per case, then
#   exact cases=K of N
# REFERENCE_DIR is the chip reference kit, which is not in this repository (docs/chip.md, "The
# chip's proof"): vgmgen.py, spread.py, vgm2wav_lle and wavexact.py, the last with Python 3's
# numpy (installed when missing). Without them the check stops at once with exit code 2.
set -u
here=$(dirname "$(readlink -f "$0")")
ren=$(readlink -f "$1"); refdir=$(readlink -f "$2"); work=$3
first=${4:-1}; count=${5:-20}; secs=${6:-3}; extra=${7:-}
py=/usr/bin/python3
for f in vgmgen.py spread.py vgm2wav_lle wavexact.py; do
  [ -f "$refdir/$f" ] || { echo "check.sh: $refdir has no $f (the chip reference kit)" >&2; exit 2; }
done
source "$here/../../scripts/packages.sh"
install_packages opl2-random python3-numpy || exit 2
mkdir -p "$work/in" "$work/spread" "$work/ref" "$work/ours"
$py "$here/gen.py" "$refdir" "$work/in" "$first" "$count" "$secs" $extra || exit 2
one() {
  local n=$1 s=$work/spread/$1.vgm
  $py "$refdir/spread.py" "$work/in/$n.vgm" "$s"
  [ -f "$work/ref/$n.wav" ] || "$refdir/vgm2wav_lle" "$s" "$work/ref/$n.wav" >/dev/null 2>&1
  "$ren" "$s" "$work/ours/$n.wav" >/dev/null 2>&1 || { echo "$n opl-render failed"; return; }
  echo "$n $($py "$refdir/wavexact.py" "$work/ref/$n.wav" "$work/ours/$n.wav")"
}
export -f one; export work ren refdir py
ls "$work/in" | sed -n 's/\.vgm$//p' | xargs -P "$(nproc)" -I{} bash -c 'one {}' | sort -V | tee "$work/results.txt"
awk '{ n++; if ($2 == "exact=1.000000") k++ } END { printf "exact cases=%d of %d\n", k, n }' "$work/results.txt"
