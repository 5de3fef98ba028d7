# Sourced by scripts/test.sh. phase NAME COMMAND... runs one phase of the script and keeps its
# wall time and its processor time (user+sys of every process it waited for); the table of all
# phases is printed when the script ends, passed or failed. The processor time tells what a
# phase costs on a machine of any size (two cores: about processor time / 2, at best).
phase_rows=()
phase_file="$(mktemp)"
phase_mark() {
    # `times` runs in this shell: in a command substitution it would see no children.
    local f="${mark_file:-$phase_file}"
    times >"$f"
    awk -v wall="$(date +%s.%N)" 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m");
        sub("s", "", p[2]); s += p[1] * 60 + p[2] } printf "%s %s\n", wall, s }' "$f"
}
phase() {
    local name="$1"
    shift
    echo "== $name"
    phase_mark >"$phase_file.start"
    "$@"
    phase_mark >"$phase_file.end"
    phase_row "$name" "" "$phase_file.start" "$phase_file.end"
}
# phase_row NAME SUFFIX START END: the table's row of a phase from its two marks.
phase_row() {
    phase_rows+=("$(awk -v n="$1" -v s="$2" 'NR == 1 { w = $1; c = $2 } NR == 2 {
        printf "%-58s %6.0f s wall %7.0f s processor%s", n, $1 - w, $2 - c, s }' "$3" "$4")")
}
# A build that runs beside the test phases after it: the suites mostly wait on their clocks, so
# the build takes the processor time they leave. It runs in the idle scheduling class, which
# gives a test's process the processor whenever it wants it: the tests see an idle machine.
# phase_beside NAME COMMAND... starts it (its output goes to a log, printed when it is joined);
# phase_join waits for it, and fails if it failed. One at a time.
beside_name=""
beside_pid=""
beside_dir=""
phase_beside() {
    beside_name="$1"
    shift
    beside_dir="$(mktemp -d)"
    echo "== $beside_name (beside the next phases)"
    (
        mark_file="$beside_dir/times"
        chrt --idle -p 0 "$BASHPID" >/dev/null
        phase_mark >"$beside_dir/start"
        # errexit does not hold inside a command tested by ||: a function given here fails
        # through its last command.
        rc=0
        "$@" >"$beside_dir/log" 2>&1 || rc=$?
        phase_mark >"$beside_dir/end"
        exit "$rc"
    ) &
    beside_pid=$!
}
phase_join() {
    local rc=0
    wait "$beside_pid" || rc=$?
    echo "== $beside_name: joined"
    cat "$beside_dir/log"
    if [ -f "$beside_dir/end" ]; then
        phase_row "$beside_name" " (beside)" "$beside_dir/start" "$beside_dir/end"
    fi
    rm -rf "$beside_dir"
    beside_pid=""
    return "$rc"
}
# An early exit (a failed phase) stops the build beside it, its compilers included: the whole
# tree is stopped, then ended, so no parent starts a new child meanwhile.
phase_tree() {
    local child
    echo "$1"
    for child in $(pgrep -P "$1"); do phase_tree "$child"; done
}
phase_stop_beside() {
    [ -n "$beside_pid" ] || return 0
    local pids
    pids="$(phase_tree "$beside_pid")"
    # shellcheck disable=SC2086 # a list of process ids
    kill -STOP $pids 2>/dev/null || true
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    # shellcheck disable=SC2086
    kill -CONT $pids 2>/dev/null || true
    wait "$beside_pid" 2>/dev/null || true
    rm -rf "$beside_dir"
}
phase_table() {
    phase_stop_beside
    echo "== phase times ($(nproc) processors)"
    local r
    for r in "${phase_rows[@]}"; do echo "$r"; done
    rm -f "$phase_file" "$phase_file.start" "$phase_file.end"
}
trap phase_table EXIT
