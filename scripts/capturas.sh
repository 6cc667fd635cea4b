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
    QT_QPA_PLATFORM=xcb "$build/velmora" &
    app=$!
    sleep 4
    # The window alone: centred, no window manager to frame it.
    geometria=$(python3 - <<'PY'
w, h = min(1280, 1366 * 9 // 10), min(800, 768 * 9 // 10)
print(f"{w}x{h}+{(1366 - w) // 2}+{(768 - h) // 2}")
PY
)
    import -window root -crop "$geometria" +repage "docs/pagina-${nomes[$pagina]}.png"
    kill "$app"
    wait "$app" 2>/dev/null || true
done
ls -l docs/pagina-*.png
