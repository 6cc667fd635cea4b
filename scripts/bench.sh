#!/usr/bin/env bash
# Benchmarks: the Google Benchmark cases against a throwaway central MariaDB
# on loopback, then start-up to the shown main window against a bare Qt
# Widgets window, alternating, with resident memory once shown.
#   scripts/bench.sh arranque   only the start-up part
set -euo pipefail
so_arranque=0
[ "${1:-}" = arranque ] && so_arranque=1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_DESENVOLVIMENTO=ON >/dev/null
if [ "$so_arranque" = 1 ]; then
    cmake --build build/bench -j "$(nproc)" --target arranque_velmora arranque_vazia_qt
else
    cmake --build build/bench -j "$(nproc)" --target bench_velmora arranque_velmora arranque_vazia_qt test_consistencia
fi

work=$(mktemp -d /tmp/velmora-bench-XXXXXX)
central="$work/central"
trap '"$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true
      "$root/scripts/central_db.sh" stop "$work/central_tls" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
port=$("$root/scripts/central_db.sh" start "$central")
"$root/scripts/central_db.sh" start-tls "$work/central_tls" >/dev/null
set -a; . "$central/central.env"; . "$work/central_tls/tls.env"; set +a
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

if [ "$so_arranque" = 0 ]; then
    build/bench/bench/bench_velmora --benchmark_min_time=1 --benchmark_filter=-pergunta_central
    # A plain link against TLS ones, each a new link per question: interleaved
    # in one run, five repetitions, with the load they ran under.
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    build/bench/bench/bench_velmora --benchmark_filter=pergunta_central --benchmark_min_time=0.3 \
        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_display_aggregates_only=true
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

# Start-up: a base folder with a reachable central database and one tunnel.
base="$work/base"; mkdir -p "$base" "$work/servico" "$work/bin"
"$root/scripts/central_db.sh" create "$central" velmora_bench velmora_app bench-pass
echo "INSERT INTO acesso (id, auth, versao_minima, senha) VALUES (1, 'tok', '7.000', 's');" |
    "$root/scripts/central_db.sh" sql "$central" velmora_bench
cat >"$base/velmora.ini" <<INI
[tuneis]
servidor=203.0.113.10
[central]
host=127.0.0.1
porta=$port
utilizador=velmora_app
palavra_passe=bench-pass
base_dados=velmora_bench
INI
cp tests/substitutos/sc tests/substitutos/net "$work/bin/"
export PATH="$work/bin:$PATH" VELMORA_DIR_BASE="$base" VELMORA_SUBSTITUTOS_ESTADO="$work/servico"

exe="$root/build/bench/bench/arranque_velmora"
# A central server that accepts links and never answers, for the silent runs.
mudo_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$mudo_port" <<'PY' &
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(512)
held = []
end = time.time() + 900
s.settimeout(1)
while time.time() < end:
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
PY
mudo_pid=$!
trap 'kill $mudo_pid 2>/dev/null; "$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true
      "$root/scripts/central_db.sh" stop "$work/central_tls" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/mudo"
sed "s/^porta=.*/porta=$mudo_port/" "$base/velmora.ini" >"$work/mudo/velmora.ini"

# The bare window runs in the program's binary, which loads the same
# libraries; its own binary, linking Qt Widgets alone, is shown beside it.
python3 - "$exe" "$base" "$work/mudo" "$root/build/bench/bench/arranque_vazia_qt" <<'PY'
import os, statistics, subprocess, sys, time
exe, base, mudo, vazia_qt = sys.argv[1:5]
def run(mode, folder, binary=exe):
    env = dict(os.environ, VELMORA_DIR_BASE=folder)
    t = time.perf_counter()
    out = subprocess.run([binary, mode], capture_output=True, text=True, env=env).stdout
    return (time.perf_counter() - t) * 1000, out
cases = {"bare window": ("vazia", base), "bare window, own binary": ("vazia", base, vazia_qt),
         "velmora, central on loopback": ("velmora", base),
         "velmora, silent central": ("velmora", mudo), "velmora until ready, loopback": ("pronta", base)}
times = {k: [] for k in cases}
rss = {k: [] for k in cases}
for i in range(3):  # warm the caches
    for c in cases.values():
        run(*c)
order = list(cases)
la0 = " ".join(open("/proc/loadavg").read().split()[:3])
for i in range(30):
    for k in (order if i % 2 == 0 else order[::-1]):
        ms, out = run(*cases[k])
        times[k].append(ms)
        rss[k].append(int(out.split()[-1]))
bare_t = statistics.median(times["bare window"])
bare_r = statistics.median(rss["bare window"])
for k in cases:
    t = statistics.median(times[k]); r = statistics.median(rss[k])
    print(f"{k:32s} median of 30: {t:7.1f} ms ({t/bare_t:.2f}x bare), rss {r} KiB ({r/bare_r:.2f}x bare)")
print(f"load before: {la0}, after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
_, out = run("paragem", mudo)
print("longest GUI-thread stall with a silent central: " + ", ".join(l for l in out.splitlines() if l.startswith("paragem")))
PY
[ "$so_arranque" = 1 ] && exit 0

# "Adicionar" with five local tunnels and a silent central: one deadline at most.
for i in 1 2 3; do
    VELMORA_DIR_BASE="$work/mudo" "$exe" adicionar | grep adicionar_ms
done
# A soak step without faults (operation and consistency check), on loopback.
build/bench/tests/test_consistencia soak --steps 300 --no-faults | grep -o 'mediana [0-9]* ms'
