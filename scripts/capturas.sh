#!/usr/bin/env bash
# Screenshots of each page for the README: the program on a virtual
# 1366x768 display, at its first size, with the tests' 22-tunnel fleet, the
# stand-in service running and frpc's log. Writes docs/pagina-*.png.
# Usage: scripts/capturas.sh [BUILD_DIR]   (default build/ci, already built)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/ci}
cd "$root"
cmake --build "$build" -j8 --target velmora semear_frota >/dev/null

work=$(mktemp -d /tmp/velmora-capturas-XXXXXX)
base="$work/base"
mkdir -p "$base" "$work/servico" "$work/bin" "$work/config"
cat >"$base/velmora.ini" <<INI
[tuneis]
servidor=203.0.113.10
INI
cp tests/substitutos/sc tests/substitutos/net "$work/bin/"
echo RUNNING >"$work/servico/estado"
echo Halvane >"$work/servico/displayname"
export PATH="$work/bin:$PATH" VELMORA_DIR_BASE="$base" VELMORA_SUBSTITUTOS_ESTADO="$work/servico"
# The window's remembered state lives here, not in the user's own settings.
export XDG_CONFIG_HOME="$work/config"
"$build/tests/semear_frota"

export DISPLAY=:78
Xvfb "$DISPLAY" -screen 0 1366x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1

nomes=(servico configuracao registo)
for pagina in 0 1 2; do
    mkdir -p "$work/config/Quorbit"
    printf '[janela]\npagina=%s\n' "$pagina" >"$work/config/Quorbit/Velmora.conf"
    # A development build keeps them in the base folder instead.
    printf '[janela]\npagina=%s\n' "$pagina" >"$base/preferencias.ini"
    QT_QPA_PLATFORM=xcb "$build/velmora" &
    app=$!
    sleep 4
    # The window alone: centred, no window manager to frame it.
    geometria=$(python3 - <<'PY'
w, h = round(1366 * 0.9), round(768 * 0.9)
print(f"{w}x{h}+{(1366 - w) // 2}+{(768 - h) // 2}")
PY
)
    import -window root -crop "$geometria" +repage "docs/pagina-${nomes[$pagina]}.png"
    kill "$app"
    wait "$app" 2>/dev/null || true
done
ls -l docs/pagina-*.png

# The tunnels page at its first size on both screens, with 23 tunnels of 7
# companies whose names hold spaces, in every state (the service running,
# then stopped); and the window with the central database silent and two
# changes waiting to be sent to it. Writes docs/tuneis-*.png.
cmake --build "$build" -j8 --target velmora semear_frota >/dev/null
silenciosa=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Accepts links (the kernel's backlog) and never says a word.
python3 -c "import socket, time; s=socket.socket(); s.bind(('127.0.0.1', $silenciosa)); s.listen(16); time.sleep(600)" &
muda=$!
trap 'kill $xvfb $muda 2>/dev/null || true; rm -rf "$work"' EXIT

# A click at X,Y of the display, through the X server's test extension
# (libXtst, with Xvfb): what an operator's mouse would do.
clicar() {
    DISPLAY=":$1" python3 - "$2" "$3" <<'PY'
import ctypes, sys, time
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x11.XOpenDisplay(None))
xtst.XTestFakeMotionEvent(d, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
x11.XFlush(d)
time.sleep(0.3)
for carregado in (1, 0):
    xtst.XTestFakeButtonEvent(d, 1, carregado, 0)
    x11.XFlush(d)
    time.sleep(0.1)
x11.XCloseDisplay(d)
PY
}

# montra WIDTH HEIGHT DISPLAY FILE [--silenciosa | --desligado | --registo | --ver-registo]
montra() {
    local w=$1 h=$2 ecra=$3 ficheiro=$4 modo=${5:-}
    local b="$work/montra-${ficheiro%.png}"
    mkdir -p "$b"
    printf '[tuneis]\nservidor=203.0.113.10\n' >"$b/velmora.ini"
    local semear=(--montra)
    if [ "$modo" = --silenciosa ]; then
        printf '\n[central]\nhost=127.0.0.1\nporta=%s\nutilizador=velmora\npalavra_passe=x\nbase_dados=velmora\n' \
            "$silenciosa" >>"$b/velmora.ini"
        semear+=(--pendentes 2)
    fi
    # Stopped, every tunnel is "Desligado": one state for all, so a picture of its own.
    local servico="$work/servico"
    if [ "$modo" = --desligado ]; then
        servico="$work/parado"
        mkdir -p "$servico"
        echo STOPPED >"$servico/estado"
        echo Halvane >"$servico/displayname"
    fi
    local pagina=1
    [ "$modo" = --registo ] && pagina=2
    printf '[janela]\npagina=%s\n' "$pagina" >"$b/preferencias.ini"
    VELMORA_DIR_BASE="$b" "$build/tests/semear_frota" "${semear[@]}"
    Xvfb ":$ecra" -screen 0 "${w}x${h}x24" >/dev/null 2>&1 &
    local x=$!
    sleep 1
    DISPLAY=":$ecra" VELMORA_DIR_BASE="$b" VELMORA_SUBSTITUTOS_ESTADO="$servico" QT_QPA_PLATFORM=xcb "$build/velmora" &
    local app=$!
    # Silent: the start-up's question waits out its deadline first.
    if [ "$modo" = --silenciosa ]; then sleep 10; else sleep 4; fi
    local g
    g=$(python3 -c "w, h = round($w * 0.9), round($h * 0.9); print(f'{w}x{h}+{($w - w) // 2}+{($h - h) // 2}')")
    if [ "$modo" = --ver-registo ]; then
        # The row of "Oficina Auto Reparadora do Minho_RT", then "Ver
        # registo" (1366x768: the window's corner at 68,38).
        clicar "$ecra" 591 513
        clicar "$ecra" 676 668
        sleep 1
    fi
    DISPLAY=":$ecra" import -window root -crop "$g" +repage "docs/$ficheiro"
    kill "$app" "$x"
    wait "$app" "$x" 2>/dev/null || true
}
montra 1366 768 81 tuneis-1366x768.png
montra 1920 1080 82 tuneis-1920x1080.png
montra 1366 768 86 tuneis-desligado-1366x768.png --desligado
montra 1920 1080 87 tuneis-desligado-1920x1080.png --desligado
montra 1366 768 83 tuneis-central-silenciosa.png --silenciosa
ls -l docs/tuneis-*.png

# The log page with those names, and "Ver registo" for one of them.
montra 1366 768 84 registo-nomes-com-espacos.png --registo
montra 1366 768 85 ver-registo-nome-com-espacos.png --ver-registo
ls -l docs/registo-*.png docs/ver-registo-*.png
