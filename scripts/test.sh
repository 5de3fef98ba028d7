#!/usr/bin/env bash
# Every test: the layout check, the suite, the suite under ASan+UBSan, the threaded libraries'
# suite under ThreadSanitizer, the VCI build and the fuzzers for a bounded time. Each build after
# the first runs beside the suite before it, in the idle scheduling class (scripts/phases.sh).
# Each phase's wall and processor time is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
# The suites wait on their clocks far more than they compute (on two processors the plain suite
# takes 84 s of processor time in six minutes), so three tests run per processor; they hold
# under load (scripts/load_test.sh).
test_jobs="${TEST_JOBS:-$((3 * jobs))}"
fuzz_seconds="${FUZZ_SECONDS:-30}"
"$root/scripts/setup.sh"
# shellcheck source=phases.sh
source "$root/scripts/phases.sh"
# shellcheck source=sanitizer_options.sh
source "$root/scripts/sanitizer_options.sh"

# The five trees of a fresh run take about 11 GB (the ASan tree 6 of them). A full disk fails a
# build midway with "No space left on device", so a short one is said at once.
free_gb=$(($(df -Pk "$root" | awk 'NR == 2 { print $4 }') / 1048576))
if [ "$free_gb" -lt 11 ]; then
    echo "== warning: $free_gb GB free beside $root; a fresh run of every tree needs about 11 GB" >&2
fi

layout() {
    "$root/scripts/check_layout.sh"
    "$root/scripts/check_format.sh"
}
phase "layout and formatting" layout

# The test programs' own sources need neither optimisation nor debugging information, and they
# are more than half of what a tree compiles (cmake/Testing.cmake): -O0 compiles them in half
# the time of -O1. The libraries keep their optimisation and the line tables (-g1) that
# backtraces and sanitizer reports need: full debugging information costs a third more compile
# time.
test_options=(-DVDIAG_TEST_COMPILE_OPTIONS="-O0;-g0")
lines_only() { # lines_only BUILD_TYPE FLAGS: the tree's flags for that type, with -g1
    flag_options=("-DCMAKE_C_FLAGS_$1=$2 -g1" "-DCMAKE_CXX_FLAGS_$1=$2 -g1")
}

lines_only RELWITHDEBINFO "-O2 -DNDEBUG"
# The plain tree: the libraries and programs as users build them, the test programs in batches.
phase "build" "$root/scripts/build.sh" "$root/build" "${test_options[@]}" -DVDIAG_UNITY_TESTS=ON \
    "${flag_options[@]}"
plain_tests() { (cd "$root/build" && ctest --output-on-failure -j"$test_jobs"); }

# The sanitizer trees build only the test programs and what their tests start, in batches
# (unity builds: a third less compile time; their programs are never shipped). Each builds
# beside the suite before it.
# In the ASan tree the test programs' own sources go without UBSan's checks (AddressSanitizer
# stays, for the buffers they hand the libraries): the checks nearly double the compile time of
# test code, whose assertions expand to much code, and the libraries, simulators and programs
# under test keep them all. Their AddressSanitizer checks are calls instead of inline code, the
# same checks in an eighth less compile time.
# The sanitizer trees' programs are linked at a fixed address: UBSan's source locations are
# writable data, and as position-independent programs each needs a relocation (a third of an
# ASan test program, a third of its link time). Their libraries stay position-independent.
no_pie=(-DCMAKE_EXE_LINKER_FLAGS=-no-pie)
# The tests of these trees and of the VCI build under qemu run eight to a process
# (cmake/Testing.cmake): a sanitizer's or the emulator's start and the leak check at exit took
# more processor time than most tests, over half of the sanitizer suites' time.
batches=(-DVDIAG_TEST_BATCH=8)
asan_calls=--param=asan-instrumentation-with-call-threshold=0
asan_build() {
    lines_only DEBUG ""
    BUILD_TYPE=Debug BUILD_TARGET=all_tests "$root/scripts/build.sh" "$root/build-asan" \
        -DVDIAG_SANITIZE=ON -DVDIAG_BENCH=OFF -DVDIAG_UNITY=ON \
        -DVDIAG_TEST_COMPILE_OPTIONS="-g0;-fno-sanitize=undefined;$asan_calls" \
        "${flag_options[@]}" "${no_pie[@]}" "${batches[@]}"
}
phase_beside "build with AddressSanitizer and UndefinedBehaviorSanitizer" asan_build
phase "test" plain_tests
phase "the K-Line kernel module and the base driver's stand-in, compiled out of tree" \
    "$root/kernel/klinemod/build_kernel.sh" "$root/build/kernel-klinemod"
phase_join

asan_tests() {
    (cd "$root/build-asan" && env "${asan_env[@]}" ctest --output-on-failure -j"$test_jobs")
}
# The threaded libraries and the road tests through them (label "threads", cmake/Testing.cmake).
# Every report fails its test; the tests' processes preload the timed-lock shim (testkit).
# The libraries -O1: what ThreadSanitizer asks for, quicker to build than -O2.
tsan_build() {
    lines_only RELWITHDEBINFO -O1
    BUILD_TARGET=threaded_tests "$root/scripts/build.sh" "$root/build-tsan" -DVDIAG_TSAN=ON \
        -DVDIAG_BENCH=OFF -DVDIAG_UNITY=ON "${test_options[@]}" "${flag_options[@]}" "${no_pie[@]}" \
        "${batches[@]}"
}
phase_beside "build with ThreadSanitizer" tsan_build
phase "test with AddressSanitizer and UndefinedBehaviorSanitizer" asan_tests
phase_join

tsan_tests() {
    (cd "$root/build-tsan" && env "${tsan_env[@]}" ctest --output-on-failure -j"$test_jobs" -L '^threads$')
}
ppc_build() {
    lines_only RELWITHDEBINFO "-O2 -DNDEBUG"
    "$root/scripts/build.sh" "$root/build-ppc" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-powerpc-linux-gnu.cmake" -DVDIAG_BENCH=OFF \
        "${test_options[@]}" "${flag_options[@]}" "${batches[@]}"
}
fuzz_build() {
    # In unity batches like the sanitizer trees (a third less compile time).
    CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Debug \
        -DVDIAG_FUZZ=ON -DVDIAG_TESTS=OFF -DVDIAG_BENCH=OFF -DVDIAG_UNITY=ON >/dev/null
    # Only the fuzzers are built with the fuzzing instrumentation.
    cmake --build "$root/build-fuzz" -j"$jobs" --target $(cut -d' ' -f1 "$root/build-fuzz/fuzzers.txt")
}
vci_and_fuzzer_builds() { ppc_build && fuzz_build; }
phase_beside "the VCI build for big-endian PowerPC, and the fuzzers" vci_and_fuzzer_builds
phase "test with ThreadSanitizer" tsan_tests
phase_join
ppc_tests() { (cd "$root/build-ppc" && ctest --output-on-failure -j"$test_jobs"); }
phase "the VCI build's tests under qemu-user" ppc_tests

# One fuzzer on its own copy of its corpus; its output goes to build-fuzz/<name>.log.
fuzz_one() {
    local name="$1" corpus="$2" work rc=0
    work="$(mktemp -d)"
    cp -r "$corpus"/. "$work"/
    "$root/build-fuzz/bin/$name" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
        -artifact_prefix="$root/build-fuzz/$name-" "$work" >"$root/build-fuzz/$name.log" 2>&1 || rc=$?
    rm -rf "$work"
    return "$rc"
}
# The fuzzers side by side, one process each, as many at a time as there are processors.
fuzz_run() {
    local names=() pids=() name corpus i failed=0
    while read -r name corpus; do
        [ -n "$name" ] || continue
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        fuzz_one "$name" "$corpus" &
        names+=("$name")
        pids+=("$!")
    done <"$root/build-fuzz/fuzzers.txt"
    for i in "${!pids[@]}"; do
        echo "-- ${names[$i]}"
        if ! wait "${pids[$i]}"; then
            failed=1
            echo "FAILED: ${names[$i]}"
        fi
        tail -n 3 "$root/build-fuzz/${names[$i]}.log"
    done
    return "$failed"
}
phase "fuzzers (${fuzz_seconds} s each, ${jobs} at a time)" fuzz_run
echo "== all tests passed"
