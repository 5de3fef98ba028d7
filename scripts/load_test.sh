#!/usr/bin/env bash
# The suites under a full processor load: stress-ng keeps every processor busy while ctest runs
# each built tree's tests three times in a row (a test that fails once fails the round). Not part
# of CI: a test that passes only on an idle machine hides a race or a missing wake-up.
# Usage: load_test.sh [tree...]   (default: build build-asan build-tsan, those that exist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
# The same run options and suppressions as the sanitizer phases of scripts/test.sh.
# shellcheck source=sanitizer_options.sh
source "$root/scripts/sanitizer_options.sh"
command -v stress-ng >/dev/null 2>&1 || {
    echo "load_test.sh: stress-ng is not installed (apt-get install stress-ng)" >&2
    exit 1
}
trees=("$@")
if [ ${#trees[@]} -eq 0 ]; then
    for t in build build-asan build-tsan; do
        [ -f "$root/$t/CTestTestfile.cmake" ] && trees+=("$root/$t")
    done
fi
[ ${#trees[@]} -gt 0 ] || { echo "load_test.sh: no built tree" >&2; exit 1; }

stress-ng --cpu "$(nproc)" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT

failed=0
for t in "${trees[@]}"; do
    echo "== $t: three rounds beside $(nproc) busy processors"
    options=()
    run_env=()
    case "$t" in
    *tsan*)
        options=(-L '^threads$')
        run_env=("${tsan_env[@]}")
        ;;
    *asan*) run_env=("${asan_env[@]}") ;;
    esac
    start=$(date +%s)
    if (cd "$t" && env "${run_env[@]}" ctest --output-on-failure -j"$jobs" --repeat-until-fail 3 "${options[@]}"); then
        echo "== $t: three green rounds in $(($(date +%s) - start)) s"
    else
        echo "== $t: FAILED"
        failed=1
    fi
done
exit "$failed"
