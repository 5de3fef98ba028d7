#!/usr/bin/env bash
# configure + build one tree: build.sh <build-dir> [cmake options...]
# JOBS limits the parallel compile jobs (default: one per processor); BUILD_TARGET builds one
# target instead of all (all_tests: every test program, threaded_tests: those the
# ThreadSanitizer tree runs). Where ccache is installed it caches the compiles (a developer
# convenience; CI machines start without it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
launcher=()
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DISABLE:-}" ]; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # The test programs share a precompiled header: ccache caches those compiles only so.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
