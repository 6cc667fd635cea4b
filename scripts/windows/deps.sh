#!/usr/bin/env bash
# What the Windows build and its tests under Wine need on top of the Linux
# ones: Debian's mingw-w64 (posix threads), wine64 with the wine and
# wineserver commands (package wine), and the locale sources
# that the tests compile a Portuguese locale from (OEM code page 850).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
exec "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev wine64 wine locales xz-utils
