#!/usr/bin/env bash
# Checks a distribution folder the way Windows will load it: every DLL that
# velmora.exe, a plugin or another shipped DLL imports is in the folder or
# part of Windows, and every DLL in the folder is imported by something or is
# one of the program's plugins (plugins.txt). The machine's own files never
# belong in it: the installer would overwrite them.
#
#   check_dist.sh DIST_DIR
set -euo pipefail
# Tools print their words in the caller's language; what is parsed here is English.
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dist=${1:?usage: check_dist.sh DIST_DIR}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
[ -f "$dist/velmora.exe" ] || { echo "check_dist: no velmora.exe in $dist" >&2; exit 1; }

# Part of every Windows 10/11, as are the api-ms-win-* API sets.
declare -A windows=()
for n in advapi32 authz bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 d3d9 dnsapi dwmapi dwrite dxgi \
    gdi32 imm32 iphlpapi kernel32 mpr msvcrt netapi32 ntdll ole32 oleaut32 rpcrt4 secur32 setupapi \
    shcore shell32 shlwapi user32 userenv uxtheme version winhttp winmm ws2_32 wtsapi32; do
    windows[$n.dll]=1
done
machine=(velmora.ini Velmora.db VelmoraCT.toml VelmoraCT.exe nssm.exe logs)

lower() { tr '[:upper:]' '[:lower:]'; }
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | lower; }

falhas=0
falha() { echo "check_dist: $*" >&2; falhas=$((falhas + 1)); }

# A development build takes its base folder from the environment: a user's
# variable would choose where the elevated program runs nssm.exe from.
! grep -qaF VELMORA_DIR_BASE "$dist/velmora.exe" || falha "velmora.exe is a development build (it reads VELMORA_DIR_BASE)"

for m in "${machine[@]}"; do
    [ ! -e "$dist/$m" ] || falha "a file of the machine is in the folder: $m"
done

declare -A plugin=() shipped=() needed=() visto=()
fila=("$dist/velmora.exe")
while read -r destino _; do
    plugin[$destino]=1
    if [ -f "$dist/$destino" ]; then fila+=("$dist/$destino"); else falha "plugin missing: $destino"; fi
done < <(grep -Ev '^(#|$)' "$here/plugins.txt")

# DLLs beside velmora.exe by lower-case name, as Windows finds them; any
# other DLL must be a plugin.
while IFS= read -r f; do
    rel=${f#"$dist"/}
    if [ -n "${plugin[$rel]:-}" ]; then
        needed[$(lower <<<"$rel")]=plugin
    elif [[ $rel == */* ]]; then
        falha "nothing loads $rel: not one of the program's plugins"
    fi
    [[ $rel == */* ]] || shipped[$(lower <<<"$rel")]=$f
done < <(find "$dist" -type f -iname '*.dll')

# Follow the imports from the executable and the plugins through every
# shipped DLL reached.
while [ ${#fila[@]} -gt 0 ]; do
    f=${fila[0]}
    fila=("${fila[@]:1}")
    [ -z "${visto[$f]:-}" ] || continue
    visto[$f]=1
    lidos=$(imports "$f")
    # Every one of them imports kernel32 at least: none read means objdump's
    # output was not understood, not that nothing is needed.
    [ -n "$lidos" ] || falha "no imports read from ${f#"$dist"/}"
    for dll in $lidos; do
        if [ -n "${shipped[$dll]:-}" ]; then
            needed[$dll]=1
            fila+=("${shipped[$dll]}")
        elif [[ $dll != api-ms-win-* && -z ${windows[$dll]:-} ]]; then
            falha "${f#"$dist"/} imports $dll, which is neither in the folder nor part of Windows"
        fi
    done
done

for dll in "${!shipped[@]}"; do
    [ -n "${needed[$dll]:-}" ] || falha "nothing needs $dll"
done

if [ $falhas -gt 0 ]; then
    echo "check_dist: $dist: $falhas fault(s)" >&2
    exit 1
fi
echo "check_dist: $dist: velmora.exe, ${#plugin[@]} plugins and ${#shipped[@]} DLLs beside it, all needed, nothing missing"
