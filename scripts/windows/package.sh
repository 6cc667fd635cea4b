#!/usr/bin/env bash
# Builds velmora.exe for 64-bit Windows and packages it:
#   dist/Velmora-<version>-win64/        the folder windeployqt would lay out
#   dist/Velmora-<version>-win64.zip     that folder, zipped
#   dist/Velmora-<version>-setup.exe     the installer (NSIS)
#
#   scripts/windows/package.sh [BUILD_DIR]      (default build/win-dist)
#
# A build of its own, without tests and without the development switches:
# the shipped program always uses C:\QuorbitERP\Quorbit_velmora\.
set -euo pipefail
# Tools print their words in the caller's language; what is parsed here is English.
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/win-dist}
strip=x86_64-w64-mingw32-strip
objdump=x86_64-w64-mingw32-objdump

"$root/scripts/deps.sh" nsis zip >&2
build=$(VELMORA_WIN_TESTS=OFF VELMORA_WIN_DESENVOLVIMENTO=OFF "$here/build.sh" "$build")
sdk=$(cat "$build/sdk-root.txt")

# The one version: what CMake wrote from project(VERSION).
versao=$(sed -n 's/^#define VELMORA_VERSAO "\(.*\)"$/\1/p' "$build/gerado/base/versao.h")
[ -n "$versao" ] || { echo "package: no version in $build/gerado/base/versao.h" >&2; exit 1; }
IFS=. read -r v1 v2 _ <<<"$versao"
versao_num=$((10#$v1)).$((10#${v2:-0})).0.0

nome=Velmora-$versao-win64
saida=$root/dist
dist=$saida/$nome
rm -rf "$dist" "$saida/$nome.zip" "$saida/Velmora-$versao-setup.exe"
mkdir -p "$dist"

"$strip" --strip-unneeded -o "$dist/velmora.exe" "$build/velmora.exe"
cp -r "$root/assets" "$dist/assets"
cp "$root/velmora.ini.example" "$dist/"

fila=("$dist/velmora.exe")
while read -r destino origem; do
    mkdir -p "$(dirname "$dist/$destino")"
    cp "$sdk/$origem" "$dist/$destino"
    fila+=("$dist/$destino")
done < <(grep -Ev '^(#|$)' "$here/plugins.txt")

# Whatever the executable and the plugins import from the SDK's bin/ (Qt,
# libmariadb, the mingw runtime), and what those import in turn.
declare -A em_bin=()
while IFS= read -r f; do
    n=$(basename "$f")
    em_bin[${n,,}]=$f
done < <(find "$sdk/bin" -maxdepth 1 -iname '*.dll')
while [ ${#fila[@]} -gt 0 ]; do
    f=${fila[0]}
    fila=("${fila[@]:1}")
    for dll in $("$objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        origem=${em_bin[${dll,,}]:-}
        [ -n "$origem" ] && [ ! -e "$dist/$(basename "$origem")" ] || continue
        cp "$origem" "$dist/"
        fila+=("$dist/$(basename "$origem")")
    done
done

# The licences of what is shipped with it (Qt is LGPL).
cp -r "$sdk/share/licenses" "$dist/licenses"

"$here/check_dist.sh" "$dist"

(cd "$saida" && zip -qr -X "$nome.zip" "$nome")

# The installer writes and the uninstaller removes exactly these files; the
# example settings file has a rule of its own.
listas=$build/instalador
rm -rf "$listas"
mkdir -p "$listas"
(cd "$dist" && find . -type f ! -path ./velmora.ini.example | sed 's|^\./||' | LC_ALL=C sort) >"$listas/ficheiros"
win() { printf '%s' "${1//\//\\}"; }
anterior=
while IFS= read -r f; do
    pasta=$(dirname "$f")
    if [ "$pasta" != "$anterior" ]; then
        if [ "$pasta" = . ]; then echo 'SetOutPath "$INSTDIR"'; else echo "SetOutPath \"\$INSTDIR\\$(win "$pasta")\""; fi
        anterior=$pasta
    fi
    echo "File \"$dist/$f\""
done <"$listas/ficheiros" >"$listas/instalar.nsh"
while IFS= read -r f; do echo "Delete \"\$INSTDIR\\$(win "$f")\""; done <"$listas/ficheiros" >"$listas/remover.nsh"
# Deepest first; RMDir leaves a folder that still holds something.
(cd "$dist" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) |
    while IFS= read -r d; do echo "RMDir \"\$INSTDIR\\$(win "$d")\""; done >"$listas/remover_pastas.nsh"

# Users may read and run these: the program's own files and folders.
(cd "$dist" && find . -mindepth 1 -maxdepth 1 | sed 's|^\./||' | LC_ALL=C sort; echo desinstalar.exe) |
    while IFS= read -r f; do
        echo "!insertmacro VELMORA_DACL \"\$INSTDIR\\$f\" \"\${SDDL_PROGRAMA}\" 0x20000004"
    done >"$listas/ler.nsh"
# The DACLs the program writes, from its one place.
sddl() { sed -n "s/.*$1 = \"\(.*\)\";\$/\1/p" "$root/service/permissoes.h"; }
sddl_base=$(sddl SDDL_PASTA_BASE)
sddl_programa=$(sddl SDDL_PROGRAMA)
[ -n "$sddl_base" ] && [ -n "$sddl_programa" ] || { echo "package: no SDDL in service/permissoes.h" >&2; exit 1; }

# The uninstaller first: the installer carries it.
makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSAO=$versao" "-DVERSAO_NUM=$versao_num" "-DLISTAS=$listas" "-DRAIZ=$root" \
    "$here/desinstalar.nsi"
makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSAO=$versao" "-DVERSAO_NUM=$versao_num" "-DDIST=$dist" "-DLISTAS=$listas" \
    "-DSAIDA=$saida/Velmora-$versao-setup.exe" "-DRAIZ=$root" \
    "-DSDDL_PASTA_BASE=$sddl_base" "-DSDDL_PROGRAMA=$sddl_programa" \
    "$here/velmora.nsi"

echo "package: $dist"
echo "package: $saida/$nome.zip"
echo "package: $saida/Velmora-$versao-setup.exe"
