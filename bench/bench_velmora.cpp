// Benchmarks against a throwaway central database on loopback
// (scripts/bench.sh starts it and fills VELMORA_BENCH_* variables).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
