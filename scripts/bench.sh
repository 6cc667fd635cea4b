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
    build/bench/bench/bench_velmora --benchmark_min_time=1 --benchmark_filter='-pergunta_central|accao_'
    # The operator's actions through the fault proxy with a 20 ms round trip,
    # each from a link of its own: plain, with an authority, with a
    # fingerprint alone, interleaved.
    build/bench/bench/bench_velmora --benchmark_filter=accao_ --benchmark_min_time=0.5 \
        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_display_aggregates_only=true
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

# The bare window in a binary of its own, linking Qt Widgets alone, is the
# measure; in the program's binary it shows what the libraries cost.
python3 - "$exe" "$base" "$work/mudo" "$root/build/bench/bench/arranque_vazia_qt" <<'PY'
import os, statistics, subprocess, sys, time
exe, base, mudo, vazia_qt = sys.argv[1:5]
# The start-up ends with the first frame, which the run prints on the
# monotonic clock; the whole run, tear-down included, is shown beside it.
def run(mode, folder, binary=exe):
    env = dict(os.environ, VELMORA_DIR_BASE=folder)
    t = time.monotonic_ns()
    out = subprocess.run([binary, mode], capture_output=True, text=True, env=env).stdout
    fim = time.monotonic_ns()
    quadro = [int(l.split()[1]) for l in out.splitlines() if l.startswith("quadro_ns ")]
    return (quadro[0] - t) / 1e6 if quadro else None, (fim - t) / 1e6, out
cases = {"bare window, own binary": ("vazia", base, vazia_qt), "bare window, program binary": ("vazia", base),
         "velmora, central on loopback": ("velmora", base),
         "velmora, silent central": ("velmora", mudo), "velmora until ready, loopback": ("pronta", base)}
quadro = {k: [] for k in cases}
inteiro = {k: [] for k in cases}
rss = {k: [] for k in cases}
for i in range(3):  # warm the caches
    for c in cases.values():
        run(*c)
order = list(cases)
la0 = " ".join(open("/proc/loadavg").read().split()[:3])
for i in range(30):
    for k in (order if i % 2 == 0 else order[::-1]):
        q, ms, out = run(*cases[k])
        if q is not None:
            quadro[k].append(q)
        inteiro[k].append(ms)
        rss[k].append(int(out.split()[-1]))
ref = "bare window, own binary"
def vezes(d, k):
    if not d[k]:
        return f"{'':18s}"
    m = statistics.median(d[k])
    return f"{m:7.1f} ms ({m / statistics.median(d[ref]):.2f}x)"
print(f"{'median of 30, against the bare window in its own binary':32s}  first frame         whole run           rss")
for k in cases:
    r = statistics.median(rss[k])
    print(f"{k:32s}  {vezes(quadro, k)}  {vezes(inteiro, k)}  {r:.0f} KiB ({r / statistics.median(rss[ref]):.2f}x)")
print(f"load before: {la0}, after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
_, _, out = run("paragem", mudo)
print("longest GUI-thread stall with a silent central: " + ", ".join(l for l in out.splitlines() if l.startswith("paragem")))
PY
[ "$so_arranque" = 1 ] && exit 0

# "Adicionar" with five local tunnels and a silent central: one deadline at most.
for i in 1 2 3; do
    VELMORA_DIR_BASE="$work/mudo" "$exe" adicionar | grep adicionar_ms
done
# A soak step without faults (operation and consistency check), on loopback.
build/bench/tests/test_consistencia resistencia --steps 300 --no-faults | grep -o 'mediana [0-9]* ms'
