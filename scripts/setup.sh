#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only those missing).
set -euo pipefail
packages=(cmake g++ make clang-format libgtest-dev libgmock-dev googletest libbenchmark-dev clang
          libclang-rt-14-dev python3 python3-can python3-scapy tshark
          g++-powerpc-linux-gnu qemu-user)
# The trace library packs its logs with minizip.
packages+=(libminizip-dev zlib1g-dev pkg-config)
# The self-diagnosis report's tests read it with the XML tools of libxml2 and libxslt.
packages+=(libxml2-utils xsltproc)
# The administration program reads self-test logs with libxml2 and renders reports with libxslt;
# its tests read what it printed to PDF with poppler's pdftotext.
packages+=(libxslt1-dev poppler-utils)
# The GUIs: Qt 6 Widgets (moc, rcc, QtTest; the offscreen and xcb platforms), their screenshots
# under Xvfb with ImageMagick, which also writes the GIFs of their tests, and the fonts with
# Arial's metrics.
packages+=(qt6-base-dev qt6-qpa-plugins xvfb xauth imagemagick fonts-liberation2)
# The firmware-file tests read and write Intel-HEX records with binutils' objcopy.
packages+=(binutils)
# The K-Line kernel module is compiled (never loaded) against Debian's kernel headers.
packages+=(linux-headers-amd64)
# The logon cipher's test compares it with libgcrypt's (test only; no product links it).
packages+=(libgcrypt20-dev)
# scripts/load_test.sh loads every processor beside the suites.
packages+=(stress-ng)
# scripts/phases.sh stops a build beside the tests, its processes found with procps' pgrep.
packages+=(procps)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
