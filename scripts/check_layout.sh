#!/usr/bin/env bash
# Dependencies point one way: platform <- wire <- engine, PC libraries, simulators; the GUIs over
# the toolkit. Fails on an include that crosses the other way: engine from the PC side or the
# simulators, the PC side from the engine or the simulators, anything above wire/ from wire/ or
# platform/, the GUIs from anything below them. The legacy driver layer (legacy/) is engine side
# and includes only platform/ and wire/; of the products only the Windows engine platform
# (engine/win) includes it. Its leaf legacy/common includes no other part of the layer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Header file names each part holds, and the include/<lib>/ folders it publishes.
header_names() {
    for d in "$@"; do
        if [ -d "$d" ]; then find "$d" -name '*.h' -printf '%f\n'; fi
    done | sort -u
}
lib_folders() {
    for d in "$@"; do
        if [ -d "$d" ]; then find "$d" -type d -path '*/include/*' -printf '%f\n'; fi
    done | sort -u
}
# Source files of the given folders (tests included: a test belongs to its folder's side).
sources_of() {
    for d in "$@"; do
        if [ -d "$d" ]; then find "$d" \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print; fi
    done
    return 0
}

fail=0
# check <name> <from folders...> -- <forbidden folders...>
check() {
    local name="$1"; shift
    local from=() to=()
    while [ "$1" != "--" ]; do from+=("$1"); shift; done
    shift
    to=("$@")
    local names libs dirs
    names="$(header_names "${to[@]}" | sed 's/[.]/\\./g' | paste -sd'|')"
    libs="$(lib_folders "${to[@]}" | paste -sd'|')"
    dirs="$(printf '%s\n' "${to[@]}" | paste -sd'|')"
    # A path written out (engine/...), a library folder (engsim/...) or a bare header name.
    local re="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]"
    re+="((([^\">]*/)?(${dirs})/)|((${libs:-^$})/)|((${names:-^$})[\">]))"
    local hits
    hits="$(sources_of "${from[@]}" | xargs -r grep -nHE "$re" || true)"
    if [ -n "$hits" ]; then
        echo "layout: $name"
        echo "$hits"
        fail=1
    fi
}

pc=(pduapi j2534 toolkit)
check "engine header included outside the engine" "${pc[@]}" sim -- engine
check "PC-library header included by the engine or a simulator" engine sim -- "${pc[@]}"
check "engine, PC or simulator header included by wire/ or platform/" wire platform -- \
    engine "${pc[@]}" sim
check "engine, PC or simulator header included by the legacy layer" legacy -- \
    engine "${pc[@]}" gui tools sim
check "legacy-layer header included by its leaf legacy/common" legacy/common -- \
    legacy/driverapi legacy/interpreter legacy/firmware
mapfile -t engine_not_win < <(find engine -mindepth 1 -maxdepth 1 -type d ! -name win | sort)
check "legacy-layer header included outside engine/win" "${engine_not_win[@]}" "${pc[@]}" gui \
    tools sim kernel wire platform demo -- legacy
# The GUIs stand over the toolkit and the platform; nothing below includes them.
check "GUI header included below the GUIs" engine wire platform sim "${pc[@]}" -- gui
check "engine, simulator or D-PDU/J2534 header included by a GUI" gui -- engine sim pduapi j2534

# pdufw_win links the core, its platform, the legacy layer with its back-ends and what they
# stand on, nothing of the PC side: every library named on a link line of engine/win's own
# CMakeLists.txt is one of these.
win_allowed=" engwin engcore legacydrv legacydpr legacyfw legacycommon legacysl legacyosprey
  gpdinterp gpderrors windrv vcimsg vcicpsets qclchunk vdplatform engtp20 engtp16 engrawcan
  engmonprot PUBLIC PRIVATE "
win_allowed=" $(printf '%s ' $win_allowed)"
win_libs="$(awk '/target_link_libraries\(/ { on = 1; sub(/.*target_link_libraries\([^ ]*/, "") }
    on { line = $0; if (sub(/\).*/, "", line)) on = 0; print line }' engine/win/CMakeLists.txt)"
for lib in $win_libs; do
    # A word match in the shell: a pipe into grep -q could end the printf with a broken pipe.
    if [[ "$win_allowed" != *" $lib "* ]]; then
        echo "layout: pdufw_win or engwin links '$lib', which is no part of the engine's side"
        fail=1
    fi
done

if [ "$fail" -ne 0 ]; then
    exit 1
fi
echo "layout: dependencies point one way"
