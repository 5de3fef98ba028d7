#!/usr/bin/env bash
# The GUI programs over simulated VCIs, for people to try. Needs a built tree with its tests
# (scripts/build.sh build; BUILD_DIR names another).
#   demo-gui.sh select [vxselect arguments]
#   demo-gui.sh admin [vxadmin arguments]
# opens vxselect or vxadmin over three simvci VCIs on loopback in a toolkit world of its own: 01
# available, 02 in use by an automatic start, 03 reserved (for vxadmin 01 runs self-tests, and
# two self-test packages and an update package are there). It ends when the program does.
# Without a display it runs under Xvfb and closes the window after DEMO_SECONDS (10) seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

usage() {
    echo "usage: demo-gui.sh select|admin [program arguments]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
case "$1" in
select) runner="$build/bin/vxselect_shots" ;;
admin) runner="$build/bin/vxadmin_dialog_shots" ;;
*) usage ;;
esac
shift
if [ ! -x "$runner" ]; then
    echo "demo-gui.sh: $runner is missing: build the tree first (scripts/build.sh build)" >&2
    exit 1
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)" # Qt wants one of its own (mode 0700)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo-gui.sh: no display, running under Xvfb for ${DEMO_SECONDS:-10} s"
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" env QT_QPA_PLATFORM=xcb \
        "$runner" demo --for "${DEMO_SECONDS:-10}" "$@"
else
    "$runner" demo "$@"
fi
