#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows on Debian:
#
#   scripts/windows/build.sh [BUILD_DIR]      (default: build/win in the repository)
#
# Installs what is missing (apt), takes the Qt for Windows SDK (sdk.sh), builds
# velmora.exe and, unless VELMORA_WIN_TESTS=OFF, every test executable and the
# native stand-ins, with warnings as errors. Then lays out BUILD_DIR/deploy:
# velmora.exe with the Qt DLLs, plugins, MySQL client and mingw runtime it
# loads, as windeployqt would. Prints BUILD_DIR on stdout.
#
# Variables: VELMORA_WIN_TESTS [ON], VELMORA_WIN_DESENVOLVIMENTO [as VELMORA_WIN_TESTS:
#   the development switches the tests need; package.sh turns both OFF],
#   VELMORA_WIN_BUILD_TYPE [Release], JOBS [nproc], and those of sdk.sh (VELMORA_WIN_SDK, ...).
set -euo pipefail
# Tools print their words in the caller's language; what is parsed here is English.
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}

"$here/deps.sh" >&2
sdk=$("$here/sdk.sh")

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${VELMORA_WIN_BUILD_TYPE:-Release}" \
    -DCMAKE_TOOLCHAIN_FILE="$sdk/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw64-toolchain.cmake" \
    -DQT_HOST_PATH=/usr \
    -DVELMORA_WERROR=ON -DVELMORA_TESTS="${VELMORA_WIN_TESTS:-ON}" -DVELMORA_BENCH=OFF \
    -DVELMORA_DESENVOLVIMENTO="${VELMORA_WIN_DESENVOLVIMENTO:-${VELMORA_WIN_TESTS:-ON}}" >"$build/configure.log" ||
    {
        cat "$build/configure.log" >&2
        exit 1
    }
# The SDK's place for the scripts that run what was built here.
echo "$sdk" >"$build/sdk-root.txt"
cmake --build "$build" -j "$jobs" >&2

# ---- deploy folder
d=$build/deploy
rm -rf "$d"
mkdir -p "$d"/{platforms,sqldrivers,styles,imageformats}
cp "$build/velmora.exe" "$d/"
cp -r "$build/assets" "$d/"
for m in Core Gui Widgets Sql; do cp "$sdk/bin/Qt6$m.dll" "$d/"; done
cp "$sdk"/bin/{libstdc++-6,libgcc_s_seh-1,libwinpthread-1,libmariadb}.dll "$d/"
cp "$sdk/plugins/platforms/qwindows.dll" "$d/platforms/"
cp "$sdk/plugins/sqldrivers/qsqlite.dll" "$d/sqldrivers/"
cp "$sdk"/plugins/styles/*.dll "$d/styles/"
cp "$sdk/plugins/imageformats/qico.dll" "$d/imageformats/"

# Every DLL the folder's files import is in it or is part of Windows (has
# an import library in the mingw-w64 runtime).
presentes=" $(cd "$d" && find . -iname '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z' | tr '\n' ' ') "
falta=""
while IFS= read -r f; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ { print tolower($3) }'); do
        case "$presentes" in *" $dll "*) continue ;; esac
        case "$dll" in api-ms-win-* | ext-ms-*) continue ;; esac
        [ -f "/usr/x86_64-w64-mingw32/lib/lib${dll%.dll}.a" ] || falta="$falta $(basename "$f"):$dll"
    done
done < <(find "$d" -iname '*.exe' -o -iname '*.dll')
[ -z "$falta" ] || {
    echo "build: the deploy folder lacks:$falta" >&2
    exit 1
}
echo "$build"
