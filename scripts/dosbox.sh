#!/usr/bin/env bash
# Shows the MS-DOS build in Debian's DOSBox, with build-dos/ as drive C: the intro starts
# at once; any key plays it out, and DOSBox closes when it has ended. The picture is shown
# at 4:3 (scripts/dosbox.conf, over the user's own DOSBox settings). Builds it first when
# build-dos/INTRO.EXE is missing; installs DOSBox when it is missing.
#   scripts/dosbox.sh [DOSBOX OPTION...]     e.g. -conf my.conf
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/packages.sh"
install_packages dosbox dosbox
[[ -f "$root/build-dos/INTRO.EXE" ]] || "$root/scripts/dos.sh"

exec dosbox -userconf -conf "$root/scripts/dosbox.conf" -c "mount c \"$root/build-dos\"" -c "c:" -c "INTRO.EXE" -c "exit" "$@"
