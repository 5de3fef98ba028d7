#!/usr/bin/env bash
# Draws the GUIs' windows under Xvfb at 96 dpi and writes each to docs/screenshots/<name>.png
# with ImageMagick's import. Needs a built tree (scripts/build.sh build; BUILD_DIR names
# another). screenshots.sh [name...] takes only the pictures named.
#
# A picture is one line of the table below: its name, then the program and arguments that show
# it. The program prints "ready <window id>" when its window shows what it should, and ends when
# its standard input closes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

pictures() {
    echo "header $build/bin/guictl_gallery header"
    echo "controls $build/bin/guictl_gallery controls"
    echo "toolkit-question $build/bin/toolkit_dialogs_gallery question"
    echo "toolkit-progress $build/bin/toolkit_dialogs_gallery progress"
    echo "vxselect-list $build/bin/vxselect_shots list"
    echo "vxselect-panel $build/bin/vxselect_shots panel"
    echo "vxadmin-information $build/bin/vxadmin_shots information"
    echo "vxadmin-checkin $build/bin/vxadmin_shots checkin"
    echo "vxadmin-select-number $build/bin/vxadmin_shots select-number"
    echo "vxadmin-remote $build/bin/vxadmin_shots remote"
    echo "vxadmin-remote-edit $build/bin/vxadmin_shots remote-edit"
    echo "vxadmin-selfdiag $build/bin/vxadmin_shots selfdiag"
    echo "vxadmin-update $build/bin/vxadmin_shots update"
    echo "vxadmin-preview $build/bin/vxadmin_shots preview"
    echo "vxadmin-main $build/bin/vxadmin_dialog_shots main"
    echo "vxadmin-panel $build/bin/vxadmin_dialog_shots panel"
    echo "vxadmin-selftest $build/bin/vxadmin_dialog_shots selftest"
}

if [ -z "${VDIAG_IN_XVFB:-}" ]; then
    exec env VDIAG_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)" # Qt wants one of its own (mode 0700)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
export FONTCONFIG_FILE="$root/gui/controls/fonts.conf"
out="$root/docs/screenshots"
mkdir -p "$out"

# shoot <name> <program> [args...]: shows the window, takes its picture, lets the program end.
shoot() {
    local name="$1"
    shift
    local line="" id
    coproc SHOW { exec "$@" 2>&1; }
    local pid="$SHOW_PID" input="${SHOW[1]}"
    while IFS= read -r -t 60 line <&"${SHOW[0]}"; do
        case "$line" in
        ready\ *) break ;;
        *) echo "$name: $line" >&2 ;;
        esac
    done
    id="${line#ready }"
    if [ "$id" = "$line" ] || [ -z "$id" ]; then
        echo "screenshots: $name never became ready" >&2
        exec {input}>&-
        wait "$pid" || true
        return 1
    fi
    import -window "$id" "$out/$name.png"
    exec {input}>&- # its input closes: it ends
    wait "$pid"
    echo "screenshots: $out/$name.png"
}

status=0
while read -r name command; do
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
    # shellcheck disable=SC2086 # the command's words are its arguments
    shoot "$name" $command || status=1
done < <(pictures)
exit "$status"
