#!/usr/bin/env bash
# The test command: installs what is missing, then runs the Linux suite and
# the Windows one (scripts/windows/test.sh, under Wine) side by side. The
# Linux suite builds with warnings as errors, once more with AddressSanitizer
# and UBSan, the base library's tests with ThreadSanitizer, and the fuzz
# target; starts a throwaway MariaDB and runs each build's tests against it
# as soon as that build is done, while the next one compiles; stops it again.
# Exits non-zero on any failure.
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

# The Windows suite beside the Linux one, from the start: most of either's
# test time is spent waiting (servers, Wine, time-outs), which the other's
# builds fill. Its output is kept and printed after the Linux suite's; it
# runs even when the Linux one fails. VELMORA_WINDOWS=0 leaves it out.
if [ -z "${VELMORA_SUITE_LINUX:-}" ]; then
    # Both sides' packages first: two apt-get at once would fight for dpkg's lock.
    "$root/scripts/deps.sh"
    status=0 win_pid="" win_log=""
    if [ "${VELMORA_WINDOWS:-1}" != 0 ]; then
        "$root/scripts/windows/deps.sh"
        win_log=$(mktemp /tmp/velmora-windows-XXXXXX.log)
        echo "== windows suite: started beside the Linux one (output in $win_log)"
        "$root/scripts/windows/test.sh" >"$win_log" 2>&1 &
        win_pid=$!
        trap 'kill "$win_pid" 2>/dev/null || true' EXIT
    fi
    VELMORA_SUITE_LINUX=1 "$root/scripts/test.sh" "$@" || status=$?
    if [ -n "$win_pid" ]; then
        w=0
        wait "$win_pid" || w=$?
        trap - EXIT
        echo "== windows suite ($SECONDS s)"
        cat "$win_log"
        rm -f "$win_log"
        [ $w = 0 ] || status=$((status == 0 ? 1 : status))
    fi
    echo "== all: $SECONDS s"
    exit $status
fi

echo "== format"
clang-format --dry-run -Werror $(git ls-files '*.cpp' '*.h')

jobs=$(nproc)
lane=$(mktemp -d /tmp/velmora-lane-XXXXXX)
central=$(mktemp -d /tmp/velmora-central-XXXXXX)
central_tls=$(mktemp -d /tmp/velmora-central-tls-XXXXXX)
galera=$(mktemp -d /tmp/velmora-galera-XXXXXX)
tests_pid=""
trap '[ -n "$tests_pid" ] && kill $tests_pid 2>/dev/null
      "$root/scripts/central_db.sh" stop "$central" >/dev/null 2>&1 || true
      "$root/scripts/central_db.sh" stop "$central_tls" >/dev/null 2>&1 || true
      "$root/scripts/central_galera.sh" stop "$galera" >/dev/null 2>&1 || true
      rm -rf "$lane"' EXIT

# Debug information as line tables: what the sanitizers' reports and a
# backtrace print. The full kind took a fifth of each file's compile time.
linhas=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1")
# LLVM's linker: the GNU one took 2.5 to 4 times as long for the tests' links.
ligador=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
# The four configurations at once: each is one cmake, mostly one core's work.
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_DESENVOLVIMENTO=ON \
    "${linhas[@]}" "${ligador[@]}" >/dev/null &
c1=$!
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_DESENVOLVIMENTO=ON -DVELMORA_SANITIZE=ON \
    -DVELMORA_BENCH=OFF "${linhas[@]}" "${ligador[@]}" >/dev/null &
c2=$!
# Only what ThreadSanitizer runs: the tests below the window.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_DESENVOLVIMENTO=ON -DVELMORA_TSAN=ON \
    -DVELMORA_BENCH=OFF "${linhas[@]}" "${ligador[@]}" >/dev/null &
c3=$!
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
    -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF "${linhas[@]}" "${ligador[@]}" >/dev/null &
c4=$!
for c in $c1 $c2 $c3 $c4; do wait $c; done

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

# This shell builds, one build after another; the tests of each build run
# in a lane as soon as it is built, while the next build compiles beside
# them. The ordinary and AddressSanitizer builds' tests share one lane, one
# build's at a time; the ThreadSanitizer ones have their own, so that they
# need not wait for the other sanitizer's. Each lane's output is printed
# when it ends.
esperar() { # BUILD: until it is built (0) or the builds stopped (1)
    while [ ! -e "$lane/$1.feito" ]; do
        [ -e "$lane/parou" ] && return 1
        sleep 1
    done
}
testes() { # BUILD...: their tests, one build's at a time
    set +e
    local s=0
    for b in "$@"; do
        esperar $b || { s=1; break; }
        if [ $b = tsan ]; then
            echo "== tests: build/tsan (ThreadSanitizer, the base library's tests) ($SECONDS s)"
            TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/tests/tsan.supp" \
                ctest --test-dir build/tsan -j "$jobs" -L '^velmora_base$' --output-on-failure || s=1
        else
            echo "== tests: build/$b ($SECONDS s)"
            ctest --test-dir build/$b -j "$jobs" --output-on-failure || s=1
        fi
        if [ $b = ci ]; then
            # The two machines' race once more, each through its own node of a
            # three-node cluster, with nodes killed and frozen meanwhile.
            # VELMORA_GALERA_BASE: the cluster's ports, when another run holds 14300's.
            echo "== concurrent soak: three-node Galera cluster ($SECONDS s)"
            if "$root/scripts/central_galera.sh" start "$galera" "${VELMORA_GALERA_BASE:-14300}" >/dev/null; then
                (set -a; . "$galera/central.env"; set +a; build/ci/tests/test_corrida) || s=1
            else
                s=1
            fi
            "$root/scripts/central_galera.sh" stop "$galera" >/dev/null 2>&1
        fi
    done
    echo "== tests: lane done ($SECONDS s)"
    echo $s >"$lane/$1.rc"
}
testes ci asan >"$lane/ci.log" 2>&1 &
tests_pid=$!
testes tsan >"$lane/tsan.log" 2>&1 &
tests_pid="$tests_pid $!"

construir() { # BUILD [TARGET]: builds, then tells the tests' lane
    echo "== build: $1 ($SECONDS s)"
    cmake --build "$1" -j "$jobs" ${2:+--target "$2"} || { touch "$lane/parou"; return 1; }
    touch "$lane/${1#build/}.feito"
}
construir build/ci
construir build/asan
construir build/tsan testes_base
echo "== build: build/fuzz ($SECONDS s)"
cmake --build build/fuzz -j "$jobs" --target fuzz_config

status=0
echo "== fuzz: configuration writer and token reader ($SECONDS s)"
corpus=$(mktemp -d /tmp/velmora-fuzz-XXXXXX)
build/fuzz/tests/fuzz/fuzz_config -max_total_time=10 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1 \
    || { tail -40 "$corpus.log"; status=1; }
rm -rf "$corpus" "$corpus.log"

for t in $tests_pid; do wait "$t" || true; done
tests_pid=""
for l in ci tsan; do
    cat "$lane/$l.log"
    [ "$(cat "$lane/$l.rc" 2>/dev/null)" = 0 ] || status=1
done
echo "== linux: $SECONDS s"
exit $status
