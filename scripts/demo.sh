#!/usr/bin/env bash
# The main job on the simulated vehicle: set-up, build, run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/bin/vdiag_demo"
