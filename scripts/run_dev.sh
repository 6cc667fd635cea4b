#!/usr/bin/env bash
# The development run: installs what is missing, builds, starts a seeded
# throwaway central database and runs velmora on a base folder of its own
# (.dev/base), with stand-ins for sc, net and nssm.exe so that the service
# page works on Linux. The central database is stopped when velmora ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_DESENVOLVIMENTO=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
cmake --build build/dev -j "$(nproc)" --target velmora

dev="$root/.dev"
base="$dev/base"
central="$dev/central"
mkdir -p "$base" "$dev/servico"
"$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true
trap '"$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true' EXIT
port=$("$root/scripts/central_db.sh" start "$central")

segredo() { python3 -c "import secrets; print(secrets.token_hex($1))"; }
app_pass=$(segredo 12)
operador=$(segredo 4)
token="dev-$(segredo 4)"
"$root/scripts/central_db.sh" create "$central" velmora_dev velmora_app "$app_pass"
"$root/scripts/central_db.sh" sql "$central" velmora_dev <<SQL
INSERT INTO acesso (id, auth, versao_minima, senha) VALUES (1, '$token', '7.000', '$operador');
INSERT INTO velmora (tipo, nome, porta, criador, fingerprint, ip_local, porta_local)
VALUES ('CM', 'OUTRA_CM', 27021, 'outra-maquina', 'outra00000000000000000000', '10.0.0.5', 8000),
       ('RT', 'OUTRA_RT', 27022, 'outra-maquina', 'outra00000000000000000000', '10.0.0.6', 8001);
SQL

cat >"$base/velmora.ini" <<INI
; Development settings, written by scripts/run_dev.sh.
[tuneis]
servidor=203.0.113.10
token_por_omissao=dev-omissao

[local]
servidor_por_omissao=203.0.113.10

[central]
host=127.0.0.1
porta=$port
utilizador=velmora_app
palavra_passe=$app_pass
base_dados=velmora_dev
INI

# Stand-ins for the Windows commands.
bin="$dev/bin"
mkdir -p "$bin"
cp "$root/tests/substitutos/sc" "$root/tests/substitutos/net" "$bin/"
cp "$root/tests/substitutos/nssm.exe" "$root/tests/substitutos/VelmoraCT.exe" "$base/"
chmod +x "$bin"/* "$base/nssm.exe" "$base/VelmoraCT.exe"

echo
echo "  Central database: 127.0.0.1:$port (velmora_dev)"
echo "  Operator password: $operador"
echo "  Tunnel server token: $token"
echo "  Base folder: $base"
echo

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # No display here: a virtual one, so the window really opens.
    export DISPLAY=:77
    Xvfb "$DISPLAY" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true; "$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true' EXIT
    sleep 1
    echo "  No display: velmora runs on the virtual display $DISPLAY"
    echo "  (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

PATH="$bin:$PATH" VELMORA_DIR_BASE="$base" VELMORA_SUBSTITUTOS_ESTADO="$dev/servico" \
    "$root/build/dev/velmora" "$@"
