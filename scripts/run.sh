#!/usr/bin/env bash
# Sets up and builds the project, then starts the intro in a window. The emulated PC's
# current directory is assets/, where the intro finds its font VELTROK.FNT.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" release
cd "$root/assets"
exec "$root/build/window/intro"
