#!/usr/bin/env bash
# Benchmarks: the Google Benchmark cases against a throwaway central MariaDB
# on loopback, then start-up to the shown main window against a bare Qt
# Widgets window, alternating, with resident memory once shown.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)" --target bench_velmora arranque_velmora

work=$(mktemp -d /tmp/velmora-bench-XXXXXX)
central="$work/central"
trap '"$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
port=$("$root/scripts/central_db.sh" start "$central")
set -a; . "$central/central.env"; set +a
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

build/bench/bench/bench_velmora --benchmark_min_time=1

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

python3 - "$root/build/bench/bench/arranque_velmora" <<'PY'
import statistics, subprocess, sys, time
exe = sys.argv[1]
runs = {"velmora": [], "vazia": []}
rss = {"velmora": [], "vazia": []}
for i in range(3):  # warm the caches
    for k in runs:
        subprocess.run([exe, k], capture_output=True)
for i in range(30):
    for k in ("velmora", "vazia") if i % 2 == 0 else ("vazia", "velmora"):
        t = time.perf_counter()
        out = subprocess.run([exe, k], capture_output=True, text=True).stdout
        runs[k].append((time.perf_counter() - t) * 1000)
        rss[k].append(int(out.split()[-1]))
m = {k: statistics.median(v) for k, v in runs.items()}
r = {k: statistics.median(v) for k, v in rss.items()}
print(f"start-up to shown window, median of 30: velmora {m['velmora']:.1f} ms, bare window {m['vazia']:.1f} ms, ratio {m['velmora']/m['vazia']:.2f}")
print(f"resident memory once shown, median: velmora {r['velmora']} KiB, bare window {r['vazia']} KiB, ratio {r['velmora']/r['vazia']:.2f}")
PY
