# Sourced by scripts/test.sh. phase NAME COMMAND... runs one phase of the script and keeps its
# wall time and its processor time (user+sys of every process it waited for); the table of all
# phases is printed when the script ends, passed or failed. The processor time tells what a
# phase costs on a machine of any size (two cores: about processor time / 2, at best).
phase_rows=()
phase_file="$(mktemp)"
phase_mark() {
    # `times` runs in this shell: in a command substitution it would see no children.
    times >"$phase_file"
    awk -v wall="$(date +%s.%N)" 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m");
        sub("s", "", p[2]); s += p[1] * 60 + p[2] } printf "%s %s\n", wall, s }' "$phase_file"
}
phase() {
    local name="$1"
    shift
    echo "== $name"
    phase_mark >"$phase_file.start"
    "$@"
    phase_mark >"$phase_file.end"
    phase_rows+=("$(awk -v n="$name" 'NR == 1 { w = $1; c = $2 } NR == 2 {
        printf "%-58s %6.0f s wall %7.0f s processor", n, $1 - w, $2 - c }' \
        "$phase_file.start" "$phase_file.end")")
}
phase_table() {
    echo "== phase times ($(nproc) processors)"
    local r
    for r in "${phase_rows[@]}"; do echo "$r"; done
    rm -f "$phase_file" "$phase_file.start" "$phase_file.end"
}
trap phase_table EXIT
