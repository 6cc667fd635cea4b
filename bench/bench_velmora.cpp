// Benchmarks against a throwaway central database on loopback
// (scripts/bench.sh starts it and fills VELMORA_BENCH_* variables).
#include "base/autoridades.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    // As the program starts: its TLS links read no system store.
    base::sem_autoridades_do_sistema();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
