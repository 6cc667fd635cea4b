#!/usr/bin/env bash
# The test command: installs what is missing, builds (warnings as errors, and
# once more with AddressSanitizer and UBSan), starts a throwaway MariaDB, runs
# every test against it, stops it again; then the Windows suite under Wine
# (scripts/windows/test.sh). The base library's tests run once more built
# with ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# VELMORA_CPUS=N: the whole run on the first N processors this process may
# use (taskset), as on a small machine; every -j follows them (nproc).
if [ -n "${VELMORA_CPUS:-}" ] && [ -z "${VELMORA_CPUS_FEITO:-}" ]; then
    cpus=()
    IFS=, read -ra partes <<<"$(taskset -pc $$ | sed 's/.*: //')"
    for p in "${partes[@]}"; do
        cpus+=($(seq "${p%-*}" "${p#*-}"))
    done
    lista=$(IFS=,; echo "${cpus[*]:0:VELMORA_CPUS}")
    echo "== on processors $lista"
    VELMORA_CPUS_FEITO=1 exec taskset -c "$lista" "$0" "$@"
fi

# The Linux suite in a shell of its own, so that the Windows one runs even
# when it fails. VELMORA_WINDOWS=0 leaves the Windows suite out.
if [ -z "${VELMORA_SUITE_LINUX:-}" ]; then
    status=0
    VELMORA_SUITE_LINUX=1 "$root/scripts/test.sh" "$@" || status=$?
    if [ "${VELMORA_WINDOWS:-1}" != 0 ]; then
        echo "== windows suite"
        "$root/scripts/windows/test.sh" || status=$((status == 0 ? 1 : status))
    fi
    exit $status
fi
"$root/scripts/deps.sh"

echo "== format"
clang-format --dry-run -Werror $(git ls-files '*.cpp' '*.h')

jobs=$(nproc)
builds=(build/ci build/asan)
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_DESENVOLVIMENTO=ON >/dev/null
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_DESENVOLVIMENTO=ON -DVELMORA_SANITIZE=ON \
    -DVELMORA_BENCH=OFF >/dev/null
# Only what ThreadSanitizer runs: the tests below the window.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_DESENVOLVIMENTO=ON -DVELMORA_TSAN=ON \
    -DVELMORA_BENCH=OFF >/dev/null
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
    -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
for b in "${builds[@]}"; do
    cmake --build "$b" -j "$jobs"
done
cmake --build build/tsan -j "$jobs" --target testes_base
cmake --build build/fuzz -j "$jobs" --target fuzz_config

central=$(mktemp -d /tmp/velmora-central-XXXXXX)
central_tls=$(mktemp -d /tmp/velmora-central-tls-XXXXXX)
galera=$(mktemp -d /tmp/velmora-galera-XXXXXX)
trap '"$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true
      "$root/scripts/central_db.sh" stop "$central_tls" >/dev/null 2>&1 || true
      "$root/scripts/central_galera.sh" stop "$galera" >/dev/null 2>&1 || true' EXIT
"$root/scripts/central_db.sh" start "$central" >/dev/null
"$root/scripts/central_db.sh" start-tls "$central_tls" >/dev/null
# The administrator's path as the documentation gives it: a new database
# with every least-privilege step, and one machine enrolled.
"$root/scripts/central_db.sh" create "$central" velmora_ci velmora_ci ci-local
"$root/scripts/central_db.sh" maquina "$central" velmora_ci velmora_ci_m ci-local-m 0123456789abcdef012345678
set -a; . "$central/central.env"; . "$central_tls/tls.env"; set +a

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for b in "${builds[@]}"; do
    echo "== tests: $b"
    ctest --test-dir "$b" -j "$jobs" --output-on-failure || status=1
done
echo "== tests: build/tsan (ThreadSanitizer, the base library's tests)"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/tests/tsan.supp" \
    ctest --test-dir build/tsan -j "$jobs" -L '^velmora_base$' --output-on-failure || status=1
# The two machines' race once more, each through its own node of a
# three-node cluster, with nodes killed and frozen meanwhile.
# VELMORA_GALERA_BASE: the cluster's ports, when another run holds 14300's.
echo "== concurrent soak: three-node Galera cluster"
if "$root/scripts/central_galera.sh" start "$galera" "${VELMORA_GALERA_BASE:-14300}" >/dev/null; then
    (set -a; . "$galera/central.env"; set +a; build/ci/tests/test_corrida) || status=1
else
    status=1
fi
"$root/scripts/central_galera.sh" stop "$galera" >/dev/null 2>&1 || true
echo "== fuzz: configuration writer and token reader"
corpus=$(mktemp -d /tmp/velmora-fuzz-XXXXXX)
build/fuzz/tests/fuzz/fuzz_config -max_total_time=10 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1 \
    || { tail -40 "$corpus.log"; status=1; }
rm -rf "$corpus" "$corpus.log"
exit $status
