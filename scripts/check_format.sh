#!/usr/bin/env bash
# Every C and C++ source of the tree is laid out as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | grep -v '/corpus')
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
    grep -E '(warning|error):' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
    echo "check_format.sh: run clang-format -i on the files above" >&2
    exit 1
fi
