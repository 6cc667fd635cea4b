#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: a silent first
# installation puts every file in place and velmora.exe starts from there,
# shows its window and ignores VELMORA_DIR_BASE; it ends within 2 s of each
# of 20 closes; a second installation over a machine with its own settings
# and data keeps them byte for byte; one over the running program, or one
# that cannot write a file, fails with its own exit code; the uninstaller,
# with plain /S, refuses while the service "Halvane" is not stopped, and
# otherwise removes the program and keeps the machine's data.
# Also checks the distribution folder, made in a Portuguese locale, and
# velmora.exe's resources.
#
#   scripts/windows/test_package.sh [BUILD_DIR]      (default build/win)
#
# BUILD_DIR is the test build (for its native stand-ins); the package is
# built without the development switches in BUILD_DIR-dist.
set -euo pipefail
# Tools print their words in the caller's language; what is parsed here is English.
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/win}
inicio=$SECONDS

"$root/scripts/deps.sh" unzip
build=$(cd "$build" && pwd)
paquete=$build-dist
# A Portuguese locale, where objdump says "Nome DLL:" for "DLL Name:".
loc=$build/locale
if [ ! -f "$loc/pt_PT.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$loc"
    localedef -i pt_PT -f UTF-8 "$loc/pt_PT.UTF-8" 2>/dev/null || [ -f "$loc/pt_PT.UTF-8/LC_CTYPE" ]
fi
pt() { LOCPATH=$loc LC_ALL=pt_PT.UTF-8 "$@"; }
pt "$here/package.sh" "$paquete" >/dev/null
versao=$(sed -n 's/^#define VELMORA_VERSAO "\(.*\)"$/\1/p' "$paquete/gerado/base/versao.h")
dist=$root/dist/Velmora-$versao-win64
setup=$root/dist/Velmora-$versao-setup.exe
substituto=$build/tests/substitutos/bin/sc.exe
[ -f "$substituto" ] || { echo "test_package: no native sc.exe stand-in in $build" >&2; exit 1; }

falhas=0
falha() { echo "test_package: FAIL: $*" >&2; falhas=$((falhas + 1)); }
passo() { echo "== test_package: $* ($((SECONDS - inicio)) s)"; }

passo "distribution folder, made in a Portuguese locale"
grep -q 'Nome DLL:' <<<"$(pt x86_64-w64-mingw32-objdump -p "$dist/velmora.exe")" ||
    falha "objdump does not speak Portuguese here: the locale checks below prove nothing"
"$here/check_dist.sh" "$dist" || falha "check_dist"
pt "$here/check_dist.sh" "$dist" >/dev/null || falha "check_dist in a Portuguese locale refuses the package"

# A DLL taken away and a DLL nothing needs: the check must see both.
copia=$(mktemp -d /tmp/velmora-dist-XXXXXX)
trap 'rm -rf "$copia"' EXIT
cp -r "$dist" "$copia/sem"
rm "$copia/sem/libwinpthread-1.dll"
"$here/check_dist.sh" "$copia/sem" >/dev/null 2>&1 && falha "check_dist accepts a folder without libwinpthread-1.dll"
cp -r "$dist" "$copia/mais"
cp "$(cat "$build/sdk-root.txt")/bin/Qt6Xml.dll" "$copia/mais/"
"$here/check_dist.sh" "$copia/mais" >/dev/null 2>&1 && falha "check_dist accepts an unneeded Qt6Xml.dll"
# What package.sh made in a Portuguese locale when it parsed objdump's
# words: the plugins, and not one Qt, MariaDB or runtime DLL beside them.
cp -r "$dist" "$copia/pt"
find "$copia/pt" -maxdepth 1 -iname '*.dll' -delete
for l in C pt; do
    if [ $l = C ]; then c=("$here/check_dist.sh"); else c=(pt "$here/check_dist.sh"); fi
    "${c[@]}" "$copia/pt" >/dev/null 2>&1 && falha "check_dist ($l locale) accepts a package without its DLLs"
done
# The test build reads VELMORA_DIR_BASE: never shipped.
cp -r "$dist" "$copia/dev"
cp "$build/velmora.exe" "$copia/dev/"
"$here/check_dist.sh" "$copia/dev" >/dev/null 2>&1 && falha "check_dist accepts a development build"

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
unset WINEPATH WINEQT_QPA_PLATFORM
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/velmora-wine-pkg-XXXXXX)
estado=$WINEPREFIX/estado_servico
# The program as shipped has only the windows platform plugin: an X display
# of its own, on the first free number.
exec {ecra}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 numero <&"$ecra" || { echo "test_package: Xvfb did not start" >&2; exit 1; }
# For every Wine process: the first one of a session (the installer) sets
# the display driver of all that follow it.
export DISPLAY=":$numero"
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
cmp -s "$root/velmora.ini.example" "$base/velmora.ini.example" || falha "no velmora.ini.example after the first installation"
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

# The main window (at least its minimum size, 720x500) on the display.
janela() {
    grep -qE '"Velmora": \("velmora.exe" .* (7[2-9][0-9]|[89][0-9]{2}|[0-9]{4,})x[0-9]+\+' \
        <<<"$(xwininfo -root -tree 2>/dev/null)"
}
velmora() { wine 'C:\QuorbitERP\Quorbit_velmora\velmora.exe' >/dev/null 2>&1 & }

passo "velmora.exe starts from the base folder, whatever VELMORA_DIR_BASE says"
# Its own base folder, as on a customer machine; the missing velmora.ini
# keeps it waiting at its start-up message, with no VelmoraCT.toml written.
VELMORA_DIR_BASE='C:\outra' velmora
pid=$!
for _ in $(seq 300); do
    [ -s "$base/Velmora.db" ] && janela && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
done
[ -s "$base/Velmora.db" ] || falha "velmora.exe made no Velmora.db in its base folder"
janela || {
    falha "velmora.exe showed no window"
    xwininfo -root -tree | grep -i velmora >&2 || true
}
[ ! -e "$c/outra" ] || falha "velmora.exe followed VELMORA_DIR_BASE"
sleep 1
kill -0 $pid 2>/dev/null || falha "velmora.exe did not stay up"

passo "an installation while velmora.exe runs stops before it writes"
printf 'estragado' >"$base/assets/quorbit.ico"
rc=0
wine "$setup" /S || rc=$?
[ $rc -eq 4 ] || falha "installing over the running program ended with $rc, not 4"
[ "$(cat "$base/assets/quorbit.ico")" = estragado ] || falha "installing over the running program wrote files"
rc=0
wine "$base/desinstalar.exe" /S || rc=$?
[ $rc -eq 4 ] || falha "uninstalling the running program ended with $rc, not 4"
programa_no_lugar "uninstalling the running program" assets/quorbit.ico
# Ends it and whatever else runs in this prefix only.
wineserver -k
wait $pid 2>/dev/null || true

passo "velmora.exe ends within 2 s of its window closing, 20 times"
# A machine whose central database refuses: no message over the window.
printf '[tuneis]\r\nservidor=203.0.113.10\r\n[central]\r\nhost=127.0.0.1\r\nporta=9\r\n' >"$base/velmora.ini"
lentos=0 pior=0
for i in $(seq 20); do
    velmora
    pid=$!
    for _ in $(seq 600); do janela && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    janela || {
        falha "close $i: no window"
        wineserver -k
        break
    }
    sleep 1
    # As the close button does: WM_CLOSE to its windows.
    wine taskkill /IM velmora.exe >/dev/null 2>&1 &
    fecho=$!
    for _ in $(seq 600); do janela || break; sleep 0.05; done
    t0=$(date +%s%N)
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.02; done
    ms=$((($(date +%s%N) - t0) / 1000000))
    [ $ms -le $pior ] || pior=$ms
    if kill -0 $pid 2>/dev/null; then
        lentos=$((lentos + 1))
        wineserver -k
    fi
    wait $pid $fecho 2>/dev/null || true
done
echo "test_package: $lentos of 20 closes took more than 2 s; the slowest of the others $pior ms"
[ $lentos -eq 0 ] || falha "$lentos of 20 closes: velmora.exe still ran 2 s after its window closed"
rm -f "$base/velmora.ini" "$base/VelmoraCT.toml"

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
printf '; de uma versao antiga\r\n' >"$base/velmora.ini.example"
wine "$setup" /S || falha "the second installation ended with $?"
[ "$(resumo)" = "$antes" ] || falha "the second installation changed the machine's files"
programa_no_lugar "second installation"
cmp -s "$root/velmora.ini.example" "$base/velmora.ini.example" || falha "the second installation left an old velmora.ini.example"

passo "the uninstaller refuses while the service is not stopped"
mkdir -p "$estado"
cp "$substituto" "$c/windows/system32/sc.exe"
export VELMORA_SUBSTITUTOS_ESTADO="Z:${estado//\//\\}"
for s in RUNNING STOP_PENDING; do
    echo "$s" >"$estado/estado"
    : >"$estado/comandos.log"
    rc=0
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n" wine "$base/desinstalar.exe" /S || rc=$?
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
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n" wine "$base/desinstalar.exe" /S || rc=$?
[ $rc -eq 5 ] || falha "an uninstallation that could not remove Qt6Sql.dll ended with $rc, not 5"
[ -n "$(valor DisplayName)" ] || falha "a failed uninstallation removed its registry entry"
[ -f "$base/desinstalar.exe" ] || falha "a failed uninstallation removed the uninstaller"
wineserver -k
wait $preso 2>/dev/null || true

passo "uninstallation (/S) with the service stopped, after the failed one"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n" wine "$base/desinstalar.exe" /S || falha "the uninstaller ended with $?"
# It moves itself away at its end; Wine does not let a running program be
# moved, and it is then deleted at the next start of Windows.
if [ -e "$base/desinstalar.exe" ]; then
    wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null |
        tr -d '\r' | grep -qF 'C:\QuorbitERP\Quorbit_velmora\desinstalar.exe' ||
        falha "desinstalar.exe neither moved away nor marked for deletion at the next start"
    wineboot -r >/dev/null 2>&1
    wineserver -w
fi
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
