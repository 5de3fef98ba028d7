#!/usr/bin/env bash
# Compiles the K-Line module and the base driver's stand-in out of tree against Debian's
# linux-headers-amd64 (the installed /usr/src/linux-headers-*-amd64 folder, whatever kernel
# runs here). Nothing is loaded. Usage: build_kernel.sh [BUILD_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build/kernel-klinemod}"

find_headers() {
    ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1 || true
}
headers="$(find_headers)"
if [ -z "$headers" ]; then
    echo "build_kernel.sh: no /usr/src/linux-headers-*-amd64; installing linux-headers-amd64" >&2
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq linux-headers-amd64 >&2; then
        echo "build_kernel.sh: linux-headers-amd64 cannot be installed; the kernel module is not built" >&2
        exit 1
    fi
    headers="$(find_headers)"
    [ -n "$headers" ] || { echo "build_kernel.sh: linux-headers-amd64 installed no headers folder" >&2; exit 1; }
fi

# The ComParam set header and its helpers: the wire library the engine and the PC share.
cps_h="$root/wire/cpsets/include/cpsets/comparam_sets.h"
cps_c="$root/wire/cpsets/src/comparam_sets.c"
[ -f "$cps_h" ] && [ -f "$cps_c" ] || { echo "build_kernel.sh: comparam_sets.h/.c not found" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)" # kbuild needs an absolute M=
mkdir -p "$out/include/klinemod" "$out/include/$(basename "$(dirname "$cps_h")")" "$out/outside" "$out/src"
cp "$here/kernel/Kbuild" "$here/kernel/"*.c "$here/src/"*.c "$out/"
cp "$here/src/"*.h "$out/src/"
cp "$here/include/klinemod/"*.h "$out/include/klinemod/"
cp "$here/outside/kbase.h" "$out/outside/"
cp "$cps_h" "$out/include/$(basename "$(dirname "$cps_h")")/"
cp "$cps_c" "$out/"

echo "== kernel modules against $headers"
log="$out/build.log"
if ! make -C "$headers" M="$out" modules >"$log" 2>&1; then
    cat "$log" >&2
    echo "build_kernel.sh: the kernel build failed" >&2
    exit 1
fi
if grep -q "warning:" "$log"; then
    grep -B2 -A4 "warning:" "$log" >&2
    echo "build_kernel.sh: the kernel build has warnings" >&2
    exit 1
fi
for m in klinemod.ko kbase_stub.ko; do
    [ -f "$out/$m" ] || { echo "build_kernel.sh: $m missing" >&2; exit 1; }
done
echo "built $out/klinemod.ko and $out/kbase_stub.ko"
