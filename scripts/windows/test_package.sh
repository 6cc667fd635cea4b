#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: a silent first
# installation puts every file in place and velmora.exe starts from there; a
# second one over a machine with its own settings and data keeps them byte
# for byte; one over the running program, or one that cannot write a file,
# fails with its own exit code; the uninstaller refuses while the service
# "Halvane" is not stopped, and otherwise removes the program and keeps the
# machine's data.
# Also checks the distribution folder and velmora.exe's resources.
#
#   scripts/windows/test_package.sh [BUILD_DIR]      (default build/win)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/win}
inicio=$SECONDS

"$root/scripts/deps.sh" unzip
"$here/package.sh" "$build" >/dev/null
build=$(cd "$build" && pwd)
versao=$(sed -n 's/^#define VELMORA_VERSAO "\(.*\)"$/\1/p' "$build/gerado/base/versao.h")
dist=$root/dist/Velmora-$versao-win64
setup=$root/dist/Velmora-$versao-setup.exe
substituto=$build/tests/substitutos/bin/sc.exe
[ -f "$substituto" ] || { echo "test_package: no native sc.exe stand-in in $build" >&2; exit 1; }

falhas=0
falha() { echo "test_package: FAIL: $*" >&2; falhas=$((falhas + 1)); }
passo() { echo "== test_package: $* ($((SECONDS - inicio)) s)"; }

passo "distribution folder"
"$here/check_dist.sh" "$dist" || falha "check_dist"

# A DLL taken away and a DLL nothing needs: the check must see both.
copia=$(mktemp -d /tmp/velmora-dist-XXXXXX)
trap 'rm -rf "$copia"' EXIT
cp -r "$dist" "$copia/sem"
rm "$copia/sem/libwinpthread-1.dll"
"$here/check_dist.sh" "$copia/sem" >/dev/null 2>&1 && falha "check_dist accepts a folder without libwinpthread-1.dll"
cp -r "$dist" "$copia/mais"
cp "$(cat "$build/sdk-root.txt")/bin/Qt6Xml.dll" "$copia/mais/"
"$here/check_dist.sh" "$copia/mais" >/dev/null 2>&1 && falha "check_dist accepts an unneeded Qt6Xml.dll"

diff <(cd "$root/dist" && find "${dist##*/}" -type f | LC_ALL=C sort) \
    <(unzip -Z1 "$dist.zip" | grep -v '/$' | LC_ALL=C sort) >/dev/null || falha "the zip does not hold the folder's files"

passo "resources of velmora.exe"
recursos=$(x86_64-w64-mingw32-windres -i "$dist/velmora.exe" -O rc)
for esperado in 'level=""requireAdministrator""' '>PerMonitorV2<' 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' \
    'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""' "VALUE \"FileVersion\", \"$versao\"" \
    "VALUE \"ProductVersion\", \"$versao\"" 'VALUE "CompanyName", "Quorbit"' "FILEVERSION ${versao%%.*}, $((10#${versao#*.})), 0, 0"; do
    grep -qF -- "$esperado" <<<"$recursos" || falha "velmora.exe's resources lack: $esperado"
done
grep -q 'RT_GROUP_ICON' <<<"$recursos" || falha "velmora.exe has no icon"
cabecalho=$(x86_64-w64-mingw32-objdump -p "$dist/velmora.exe")
grep -q '^Subsystem.*(Windows GUI)' <<<"$cabecalho" || falha "velmora.exe is not a GUI program (a console window would open)"

# Nothing from the caller's Wine setup: the installed program must find all
# it loads in its own folder (WINEPATH would hand it the SDK's DLLs).
unset WINEPATH WINEQT_QPA_PLATFORM VELMORA_DIR_BASE
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/velmora-wine-pkg-XXXXXX)
estado=$WINEPREFIX/estado_servico
# The program as shipped has only the windows platform plugin: an X display
# of its own, on the first free number.
exec {ecra}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 numero <&"$ecra" || { echo "test_package: Xvfb did not start" >&2; exit 1; }
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$copia" "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
c=$WINEPREFIX/drive_c
base=$c/QuorbitERP/Quorbit_velmora
atalho="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
chave='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
mapfile -t programa < <(cd "$dist" && find . -type f ! -name velmora.ini.example | sed 's|^\./||' | LC_ALL=C sort)
maquina=(velmora.ini Velmora.db VelmoraCT.toml nssm.exe VelmoraCT.exe logs/VelmoraCT.log)

# Every packaged file in place, but for those named after the step.
programa_no_lugar() {
    local passo=$1 f
    shift
    for f in "${programa[@]}"; do
        [[ " $* " != *" $f "* ]] || continue
        cmp -s "$dist/$f" "$base/$f" || { falha "$passo: $f is not the packaged file"; return; }
    done
}
valor() { wine reg query "$chave" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
resumo() { (cd "$base" && sha256sum "${maquina[@]}"); }

passo "first installation (/S)"
wine "$setup" /S || falha "the installer ended with $?"
programa_no_lugar "first installation"
cmp -s "$root/velmora.ini.example" "$base/velmora.ini.example" || falha "no velmora.ini.example beside the missing velmora.ini"
[ -f "$base/desinstalar.exe" ] || falha "no uninstaller"
[ -f "$atalho" ] || falha "no Start-menu shortcut"
[ ! -e "$base/velmora.ini" ] || falha "the installer wrote a velmora.ini"
for par in "DisplayName=Velmora" "DisplayVersion=$versao" "Publisher=Quorbit" \
    'UninstallString="C:\QuorbitERP\Quorbit_velmora\desinstalar.exe"' \
    'QuietUninstallString="C:\QuorbitERP\Quorbit_velmora\desinstalar.exe" /S' \
    'DisplayIcon=C:\QuorbitERP\Quorbit_velmora\velmora.exe,0' 'InstallLocation=C:\QuorbitERP\Quorbit_velmora'; do
    v=$(valor "${par%%=*}")
    [ "$v" = "${par#*=}" ] || falha "Apps & features: ${par%%=*} is '$v', not '${par#*=}'"
done

passo "velmora.exe starts from the base folder"
# Its own base folder, as on a customer machine; the missing velmora.ini
# keeps it waiting at its start-up message, with no VelmoraCT.toml written.
DISPLAY=":$numero" wine 'C:\QuorbitERP\Quorbit_velmora\velmora.exe' >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
    [ -s "$base/Velmora.db" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
done
[ -s "$base/Velmora.db" ] || falha "velmora.exe made no Velmora.db in its base folder"
sleep 1
kill -0 $pid 2>/dev/null || falha "velmora.exe did not stay up"

passo "an installation while velmora.exe runs stops before it writes"
printf 'estragado' >"$base/assets/quorbit.ico"
rc=0
wine "$setup" /S || rc=$?
[ $rc -eq 4 ] || falha "installing over the running program ended with $rc, not 4"
[ "$(cat "$base/assets/quorbit.ico")" = estragado ] || falha "installing over the running program wrote files"
rc=0
wine "$base/desinstalar.exe" /S '_?=C:\QuorbitERP\Quorbit_velmora' || rc=$?
[ $rc -eq 4 ] || falha "uninstalling the running program ended with $rc, not 4"
programa_no_lugar "uninstalling the running program" assets/quorbit.ico
# Ends it and whatever else runs in this prefix only.
wineserver -k
wait $pid 2>/dev/null || true

passo "an installation that cannot write a file says so"
rm "$base/Qt6Sql.dll"
mkdir "$base/Qt6Sql.dll"
rc=0
wine "$setup" /S || rc=$?
[ $rc -eq 5 ] || falha "an installation that could not write Qt6Sql.dll ended with $rc, not 5"
rmdir "$base/Qt6Sql.dll"

passo "second installation over the machine's own files"
printf '; esta maquina\r\n[tuneis]\r\nservidor=198.51.100.4\r\n' >"$base/velmora.ini"
printf 'nssm desta maquina\n' >"$base/nssm.exe"
printf 'frpc desta maquina\n' >"$base/VelmoraCT.exe"
mkdir -p "$base/logs"
printf 'registo\n' >"$base/logs/VelmoraCT.log"
printf 'serverAddr = "198.51.100.4"\r\n' >"$base/VelmoraCT.toml"
antes=$(resumo)
rm "$base/velmora.ini.example"
wine "$setup" /S || falha "the second installation ended with $?"
[ "$(resumo)" = "$antes" ] || falha "the second installation changed the machine's files"
programa_no_lugar "second installation"
[ ! -e "$base/velmora.ini.example" ] || falha "an example written although velmora.ini exists"

passo "the uninstaller refuses while the service is not stopped"
mkdir -p "$estado"
cp "$substituto" "$c/windows/system32/sc.exe"
export VELMORA_SUBSTITUTOS_ESTADO="Z:${estado//\//\\}"
for s in RUNNING STOP_PENDING; do
    echo "$s" >"$estado/estado"
    : >"$estado/comandos.log"
    rc=0
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n" wine "$base/desinstalar.exe" /S '_?=C:\QuorbitERP\Quorbit_velmora' || rc=$?
    [ $rc -eq 3 ] || falha "service $s: the uninstaller ended with $rc, not 3"
    grep -qP '^sc\tquery\tHalvane$' "$estado/comandos.log" || falha "service $s: sc query Halvane was not asked"
    programa_no_lugar "service $s"
    [ -n "$(valor DisplayName)" ] || falha "service $s: the uninstaller removed its registry entry"
done

passo "an uninstallation that cannot remove a file says so and stays registered"
echo STOPPED >"$estado/estado"
# cmd holds Qt6Sql.dll open (as its input) while ping waits.
rm -f "$c/preso"
wine cmd /c 'echo x> C:\preso & ping -n 60 127.0.0.1 > nul < C:\QuorbitERP\Quorbit_velmora\Qt6Sql.dll' >/dev/null 2>&1 &
preso=$!
for _ in $(seq 300); do [ -e "$c/preso" ] && break; sleep 0.1; done
sleep 0.5
rc=0
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n" wine "$base/desinstalar.exe" /S '_?=C:\QuorbitERP\Quorbit_velmora' || rc=$?
[ $rc -eq 5 ] || falha "an uninstallation that could not remove Qt6Sql.dll ended with $rc, not 5"
[ -n "$(valor DisplayName)" ] || falha "a failed uninstallation removed its registry entry"
[ -f "$base/desinstalar.exe" ] || falha "a failed uninstallation removed the uninstaller"
wineserver -k
wait $preso 2>/dev/null || true

passo "uninstallation (/S) with the service stopped, after the failed one"
# It copies itself away and runs from there; wineserver -w waits for it.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n" wine "$base/desinstalar.exe" /S || falha "the uninstaller ended with $?"
wineserver -w
for f in "${programa[@]}" desinstalar.exe velmora.ini.example; do
    [ ! -e "$base/$f" ] || falha "uninstalled, yet $f is still there"
done
for d in platforms styles sqldrivers imageformats assets licenses; do
    [ ! -e "$base/$d" ] || falha "uninstalled, yet the folder $d is still there"
done
[ ! -e "$atalho" ] || falha "uninstalled, yet the Start-menu shortcut is still there"
[ -z "$(valor DisplayName)" ] || falha "uninstalled, yet still in Apps & features"
[ "$(resumo)" = "$antes" ] || falha "the uninstaller changed the machine's files"

if [ $falhas -gt 0 ]; then
    echo "test_package: $falhas failure(s)" >&2
    exit 1
fi
echo "test_package: passed in $((SECONDS - inicio)) s"
