#!/usr/bin/env bash
# The Windows suite, on Linux: cross-builds velmora.exe and every test
# (build.sh, warnings as errors), makes a fresh Wine prefix of its own, starts
# a throwaway MariaDB and a private Xvfb display, runs every test under Wine
# (offscreen platform, in parallel, one prefix), then starts velmora.exe itself
# on the display against a seeded central database and keeps a screenshot
# (BUILD_DIR/velmora-wine.png). Stops all it started; exits non-zero on any
# failure.
#
#   scripts/windows/test.sh [BUILD_DIR]       (default: build/win)
#
# The tests run in a Portuguese locale (OEM code page 850, as on the Windows
# the program is made for), compiled into the build folder: Wine takes its
# code pages from LC_ALL and needs the locale to exist for its file names.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
t0=$(date +%s)
build=$("$here/build.sh" "${1:-$root/build/win}")
sdk=$(cat "$build/sdk-root.txt")
jobs=${JOBS:-$(nproc)}
wine=/usr/lib/wine/wine64
echo "== windows: built in $(($(date +%s) - t0)) s"

run=$(mktemp -d /tmp/velmora-win-XXXXXX)
central=$run/central
xpid="" apppid="" dist_pid=""
# The package's own build (without the development switches) compiles
# beside the tests under Wine, which mostly wait; test_package.sh then finds
# it built.
VELMORA_WIN_TESTS=OFF VELMORA_WIN_DESENVOLVIMENTO=OFF "$here/build.sh" "$build-dist" >"$run/dist.log" 2>&1 &
dist_pid=$!
export WINEPREFIX=$run/prefix WINEARCH=win64 WINEDEBUG=-all
parar() {
    # Each step whatever the one before did: a prefix that was never made
    # must not leave the display running.
    set +e
    [ -n "$apppid" ] && kill "$apppid" 2>/dev/null
    [ -n "$dist_pid" ] && kill "$dist_pid" 2>/dev/null
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
    "$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1
    "$root/scripts/central_db.sh" stop "$central-tls" >/dev/null 2>&1
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$run"
    return 0
}
trap parar EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ---- a display of our own: Xvfb picks a free number itself
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
xpid=$!
n=""
for _ in $(seq 100); do
    n=$(tr -dc 0-9 <"$run/display")
    [ -n "$n" ] && break
    sleep 0.1
done
[ -n "$n" ] || {
    cat "$run/xvfb.log" >&2
    echo "windows: Xvfb did not start" >&2
    exit 1
}
export DISPLAY=:$n

# ---- locale for Wine: pt_PT, UTF-8 file names, OEM code page 850
loc=$build/locale
if [ ! -f "$loc/pt_PT.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$loc"
    # localedef warns (exit 1) about details of some locale sources.
    localedef -i pt_PT -f UTF-8 "$loc/pt_PT.UTF-8" 2>/dev/null || [ -f "$loc/pt_PT.UTF-8/LC_CTYPE" ]
fi

# ---- Wine: a fresh prefix, its server kept up for the whole run
export WINEDLLOVERRIDES="mscoree,mshtml=;sc.exe=n;net.exe=n" # no Mono/Gecko; our sc and net
export WINEPATH=$(winpath "$sdk/bin")
# Wine drops the QT_* variables; it hands WINEQT_* over as QT_*.
export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
export WINEQT_QPA_FONTDIR=$(winpath /usr/share/fonts/truetype/dejavu)
t1=$(date +%s)
mkdir -p "$WINEPREFIX"
wineserver -p
"$wine" wineboot -i >"$run/wineboot.log" 2>&1
sys32=$WINEPREFIX/drive_c/windows/system32
cp "$build"/tests/substitutos/bin/{sc,net}.exe "$sys32/"
# The desktop process, started here with its output in a file. Wine starts
# it on first need with that process's output handles: the first test's
# pipe, on which ctest then waits until the desktop ends, after the last
# test, holding one of its slots all along.
"$wine" explorer.exe /desktop >"$run/desktop.log" 2>&1 &
echo "== windows: prefix made in $(($(date +%s) - t1)) s"

"$root/scripts/central_db.sh" start "$central" >/dev/null
"$root/scripts/central_db.sh" start-tls "$central-tls" >/dev/null
set -a
. "$central/central.env"
. "$central-tls/tls.env"
set +a

status=0
echo "== tests: $build (Wine)"
t2=$(date +%s)
# A test that fails is run once more: under Wine a QTemporaryDir has now and
# then failed with "path not found" in the first seconds of a loaded run
# (test_definicoes, test_registo_frpc; never twice, never natively). Both
# runs' output stays in the log, and the tests that needed the second run
# are named below it, so a fault of the program's shows all the same.
if LOCPATH=$loc LC_ALL=pt_PT.UTF-8 ctest --test-dir "$build" -j "$jobs" --output-on-failure \
    --repeat until-pass:2 2>&1 | tee "$run/ctest.log"; then
    segunda=$(grep -a -o 'Test *#[0-9]*: [A-Za-z0-9_]* [.]*\*\*\*Failed' "$run/ctest.log" | awk '{print $3}' |
        sort -u | tr '\n' ' ' || true)
    [ -z "$segunda" ] || echo "== windows: failed once, passed when run again: $segunda"
else
    status=1
fi
echo "== windows: tests ran in $(($(date +%s) - t2)) s"

# ---- the program itself, on the display, against a seeded central database
echo "== smoke: velmora.exe under Wine"
token=central-token-$RANDOM$RANDOM pass=app-$RANDOM$RANDOM
"$root/scripts/central_db.sh" create "$central" velmora_smoke velmora_app "$pass"
"$root/scripts/central_db.sh" sql "$central" velmora_smoke <<SQL
INSERT INTO acesso (id, auth, versao_minima, senha) VALUES (1, '$token', '7.000', 'operador');
INSERT INTO velmora (tipo, nome, porta, criador, fingerprint) VALUES ('CM', 'OUTRA_CM', 27021, 'outra', 'outra-maquina');
SQL
base=$run/base
mkdir -p "$base" "$run/servico"
echo STOPPED >"$run/servico/estado"
cat >"$base/velmora.ini" <<INI
[tuneis]
servidor=203.0.113.10
token_por_omissao=not-the-central-token
[local]
servidor_por_omissao=203.0.113.10
[central]
host=127.0.0.1
porta=$VELMORA_TEST_DB_PORT
utilizador=velmora_app
palavra_passe=$pass
base_dados=velmora_smoke
INI
shot=$build/velmora-wine.png
rm -f "$shot"
(
    cd "$build/deploy"
    exec env -u WINEQT_QPA_PLATFORM LOCPATH="$loc" LC_ALL=pt_PT.UTF-8 VELMORA_DIR_BASE="$(winpath "$base")" \
        VELMORA_SUBSTITUTOS_ESTADO="$(winpath "$run/servico")" "$wine" ./velmora.exe
) >"$run/velmora.log" 2>&1 &
apppid=$!
ok=0
for _ in $(seq 120); do
    if grep -qF "auth.token = \"$token\"" "$base/VelmoraCT.toml" 2>/dev/null; then
        ok=1
        break
    fi
    kill -0 "$apppid" 2>/dev/null || break
    sleep 0.5
done
if [ $ok = 1 ]; then
    sleep 3 # the window is drawn after the configuration is written
    import -display "$DISPLAY" -window root "$shot"
    kill -0 "$apppid" 2>/dev/null || {
        echo "smoke: velmora.exe ended early" >&2
        ok=0
    }
fi
if [ $ok = 1 ]; then
    echo "smoke: VelmoraCT.toml carries the central token; screenshot: $shot"
else
    echo "smoke: FAILED: no VelmoraCT.toml with the central token" >&2
    cat "$run/velmora.log" >&2
    status=1
fi
kill "$apppid" 2>/dev/null || true
wait "$apppid" 2>/dev/null || true
apppid=""

# ---- the installer: folder, zip and setup.exe, in a Wine prefix of its own
echo "== package: scripts/windows/test_package.sh"
wait "$dist_pid" || {
    cat "$run/dist.log" >&2
    status=1
}
dist_pid=""
"$here/test_package.sh" "$build" || status=1

echo "== windows: $(($(date +%s) - t0)) s in all"
exit $status
