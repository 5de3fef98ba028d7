# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/load_test.sh: the sanitizers' run options of the suites,
# defined once so that a load round runs a tree as its phase does (each with its suppressions,
# every one named with its reason in the file).
# Use: env "${asan_env[@]}" ctest ...   env "${tsan_env[@]}" ctest ...
sanitizer_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
asan_env=(
    ASAN_OPTIONS=detect_leaks=1
    UBSAN_OPTIONS=print_stacktrace=1
    "LSAN_OPTIONS=suppressions=$sanitizer_scripts/lsan.supp"
)
tsan_env=("TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=$sanitizer_scripts/tsan.supp")
