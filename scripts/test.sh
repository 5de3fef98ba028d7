#!/usr/bin/env bash
# Every test: the layout check, the suite, the suite under ASan+UBSan, the VCI build and the
# fuzzers for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-30}"
"$root/scripts/setup.sh"

echo "== layout and formatting"
"$root/scripts/check_layout.sh"
"$root/scripts/check_format.sh"

echo "== build and test"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

echo "== the K-Line kernel module and the base driver's stand-in, compiled out of tree"
"$root/kernel/klinemod/build_kernel.sh" "$root/build/kernel-klinemod"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_TYPE=Debug "$root/scripts/build.sh" "$root/build-asan" -DVDIAG_SANITIZE=ON -DVDIAG_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs")

echo "== the VCI build for big-endian PowerPC, its tests under qemu-user"
"$root/scripts/build.sh" "$root/build-ppc" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-powerpc-linux-gnu.cmake" -DVDIAG_BENCH=OFF
(cd "$root/build-ppc" && ctest --output-on-failure -j"$jobs")

echo "== fuzzers (${fuzz_seconds} s each)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Debug \
    -DVDIAG_FUZZ=ON -DVDIAG_TESTS=OFF -DVDIAG_BENCH=OFF >/dev/null
# Only the fuzzers are built with the fuzzing instrumentation.
cmake --build "$root/build-fuzz" -j"$jobs" --target $(cut -d' ' -f1 "$root/build-fuzz/fuzzers.txt")
while read -r name corpus; do
    [ -n "$name" ] || continue
    work="$(mktemp -d)"
    cp -r "$corpus"/. "$work"/
    echo "-- $name"
    "$root/build-fuzz/bin/$name" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
        -artifact_prefix="$root/build-fuzz/$name-" "$work" 2>&1 | tail -n 3
    rm -rf "$work"
done < "$root/build-fuzz/fuzzers.txt"
echo "== all tests passed"
