#!/usr/bin/env bash
# configure + build one tree: build.sh <build-dir> [cmake options...]
# JOBS limits the parallel compile jobs (default: one per processor). Where ccache is installed
# it caches the compiles (a developer convenience; CI machines start without it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
launcher=()
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DISABLE:-}" ]; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
